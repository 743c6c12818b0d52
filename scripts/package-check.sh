#!/bin/sh
# Run as root on a Debian machine (or in a Debian root): installs the
# package DEB with apt, packs a hello program with the installed zandrel and
# runs it, then removes the package and checks that nothing of it is left.
#
#   scripts/package-check.sh zandrel_VERSION_ARCH.deb
set -eu
deb=$1
case $deb in /*) ;; *) deb=$PWD/$deb ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    echo "package-check: apt-get install $deb failed" >&2
    exit 1
}
printf 'use strict;\nuse warnings;\nprint "Hello, @ARGV!\\n";\n' >"$work/hello.pl"
zandrel build "$work/hello.pl" -o "$work/hello"
out=$("$work/hello" package)
if [ "$out" != "Hello, package!" ]; then
    echo "package-check: the packed hello printed \"$out\"" >&2
    exit 1
fi
man -w zandrel >/dev/null 2>&1 || [ -f /usr/share/man/man1/zandrel.1 ] || {
    echo "package-check: the package installed no manual page" >&2
    exit 1
}
[ -f /usr/share/bash-completion/completions/zandrel ] || {
    echo "package-check: the package installed no bash completion" >&2
    exit 1
}
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q zandrel >"$work/remove.log" 2>&1 || {
    cat "$work/remove.log" >&2
    echo "package-check: apt-get remove zandrel failed" >&2
    exit 1
}
for f in /usr/bin/zandrel /usr/lib/zandrel /usr/share/man/man1/zandrel.1 /usr/share/bash-completion/completions/zandrel; do
    if [ -e "$f" ]; then
        echo "package-check: $f is left after apt-get remove" >&2
        exit 1
    fi
done
echo "package-check: $(basename "$deb") installs, packs and runs hello, and is removed"

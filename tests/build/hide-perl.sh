#!/bin/sh
# Runs a program where the system's Perl is gone. Meant to run inside a
# private mount namespace:
#
#   unshare -m --propagation private sh hide-perl.sh [-l LIBNAME]... PROGRAM ARGS...
#
# tmpfs covers every directory of Perl modules and /etc/perl; /dev/null is
# bound over the interpreter's shared library, the perl programs, and every
# library file whose name starts with a LIBNAME given with -l (libxml2).
set -e
libs=
while [ "$1" = -l ]; do
    libs="$libs $2"
    shift 2
done
for d in /usr/share/perl /usr/share/perl5 /usr/lib/x86_64-linux-gnu/perl \
         /usr/lib/x86_64-linux-gnu/perl5 /usr/lib/x86_64-linux-gnu/perl-base /etc/perl; do
    if [ -d "$d" ]; then
        mount -t tmpfs -o size=64k,mode=0755 zandrel-no-perl "$d"
    fi
done
hide() {
    for f in "$@"; do
        [ -e "$f" ] || continue
        real=$(readlink -f "$f")
        [ -f "$real" ] || continue
        if ! grep -q " $real " /proc/self/mountinfo; then
            mount --bind /dev/null "$real"
        fi
    done
}
hide /usr/lib/x86_64-linux-gnu/libperl.so* /usr/bin/perl /usr/bin/perl5*
for l in $libs; do
    hide /usr/lib/x86_64-linux-gnu/"$l"*
done
exec "$@"

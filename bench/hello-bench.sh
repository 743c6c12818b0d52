#!/usr/bin/env bash
# Start-up cost of a packed hello-world against the plain interpreter.
#
#   bench/hello-bench.sh [BUILD_DIR]     (default: build)
#
# Packs examples/hello.pl with `zandrel pack` (the script, a one-line setup
# text, the machine's interpreter library and its checksum), then measures
# with hyperfine, in one run:
#   warm   the packed executable with its library already in the cache,
#          against `perl examples/hello.pl`;
#   cold   the packed executable's first run on an empty cache (the library
#          is inflated and written before it is loaded).
# Prints the warm ratio (packed / perl). Installs hyperfine when missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
libperl=/usr/lib/x86_64-linux-gnu/libperl.so.5.36

if ! command -v hyperfine >/dev/null; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
    $sudo_cmd apt-get install -y hyperfine >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zd-hello-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/cache"
md5sum "$libperl" | cut -c1-32 | tr -d '\n' > "$work/md5"
"$build/zandrel" pack -o "$work/hello" \
    --text '*SCRIPTNAME=hello.pl' "hello.pl=$top/examples/hello.pl" \
    --text '*SETUP=1;' --text "*TMPDIR=$work/cache" \
    "perl56.dll=$libperl" "perl56.md5=$work/md5"
"$work/hello" >/dev/null   # fill the cache for the warm runs

hyperfine -N --warmup 20 --runs 300 --export-json "$work/warm.json" \
    -n packed "$work/hello" -n perl "perl $top/examples/hello.pl"
hyperfine -N --runs 100 --export-json "$work/cold.json" \
    --prepare "rm -rf $work/cache/zdr-$(id -u)" -n first-run "$work/hello"

perl -MJSON::PP -e '
    my $j = decode_json(do { local $/; open my $f, "<", $ARGV[0] or die; <$f> });
    my %m = map { $_->{command} => $_->{mean} } @{ $j->{results} };
    printf "warm ratio packed/perl: %.3f (packed %.2f ms, perl %.2f ms)\n",
        $m{packed} / $m{perl}, 1000 * $m{packed}, 1000 * $m{perl};
' "$work/warm.json"

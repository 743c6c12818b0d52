#!/usr/bin/env bash
# The build's memory against the program's size:
#
#   bench/build-memory.sh [BUILD_DIR]      (default: build)
#
# Makes a program of ZANDREL_BENCH_MODULES modules (default 200) of about
# ZANDREL_BENCH_MODULE_KB kilobytes each (default 75: subroutines with
# varied bodies, so that they compress as real code does), builds it with
# `zandrel build --no-cache` and reports the tool's own peak resident set
# (VmHWM of the zandrel process, read from /proc every 10 ms until it ends;
# the perl it runs for the trace and the scan is not counted), the
# modules' bytes and the ratio of the two. Runs three builds and gives each,
# then the executable's size as built and with --compress-modules.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
zandrel=$build/zandrel
[ -x "$zandrel" ] || { echo "$(basename "$0"): no $zandrel (build first)" >&2; exit 1; }
modules=${ZANDREL_BENCH_MODULES:-200}
kb=${ZANDREL_BENCH_MODULE_KB:-75}

work=$(mktemp -d "${TMPDIR:-/tmp}/zd-build-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lib/Big"
perl - "$work" "$modules" "$kb" <<'PERL'
use strict;
use warnings;
my ($dir, $modules, $kb) = @ARGV;
open my $main, '>', "$dir/big.pl" or die "$dir/big.pl: $!\n";
print $main "use lib q(lib);\n";
my $seed = 1;
sub word { $seed = ($seed * 1103515245 + 12345) % 2**31; join '', map { chr(97 + ($seed >> $_) % 26) } 0, 5, 10, 15, 20 }
for my $m (1 .. $modules) {
    open my $f, '>', "$dir/lib/Big/M$m.pm" or die "$!\n";
    print $f "package Big::M$m;\nuse strict;\n";
    my ($n, $size) = (0, 0);
    while ($size < $kb * 1024) {
        my $body = sprintf "sub %s_%d { my (\$%s, \$%s) = \@_; return \$%s * %d + length(q{%s %s %s}) }\n",
            word(), ++$n, word(), word(), 'x', $n, word(), word(), word();
        $body =~ s/\$x \*/\$_[0] */;
        print $f $body;
        $size += length $body;
    }
    print $f "1;\n";
    print $main "use Big::M$m;\n";
}
print $main "print qq(ok\\n);\n";
PERL
bytes=$(du -sb "$work/lib" | cut -f1)
cd "$work"
for run in 1 2 3; do
    "$zandrel" build -q --no-cache -o "$work/big" big.pl &
    pid=$!
    hwm=0
    while kill -0 "$pid" 2>/dev/null; do
        h=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
        [ -n "$h" ] && hwm=$h
        sleep 0.01
    done
    wait "$pid"
    "$work/big" > /dev/null
    perl -e 'printf "build %d: the tool peaked at %.1f MB for %.1f MB of modules: %.2fx\n", @ARGV[0], $ARGV[1] / 1024, $ARGV[2] / 1048576, $ARGV[1] * 1024 / $ARGV[2]' \
        "$run" "$hwm" "$bytes"
done
"$zandrel" build -q --no-cache --compress-modules -o "$work/big-z" big.pl
[ "$("$work/big-z")" = ok ] || { echo "$(basename "$0"): the --compress-modules build did not run" >&2; exit 1; }
perl -e 'printf "executable: %.1f MB as built, %.1f MB with --compress-modules (%.1f MB of modules)\n", map { $_ / 1048576 } @ARGV' \
    "$(stat -c %s "$work/big")" "$(stat -c %s "$work/big-z")" "$bytes"

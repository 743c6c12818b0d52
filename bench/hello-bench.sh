#!/usr/bin/env bash
# Start-up of executables made by `zandrel build` in shared mode (the
# default), against `perl SCRIPT`, for examples/hello.pl and for
# bench/nine-modules.pl (nine core modules, XS and pure Perl):
#
#   bench/hello-bench.sh [BUILD_DIR]     (default: build; needs bench/startup_pairs)
#
#   warm      the interpreter library and XS objects already in the shared
#             cache below the temporary root
#   first     the first run on an empty cache (emptied before every run of
#             the executable, outside the timed interval)
#   noexec    the same two with the temporary root on a tmpfs mounted
#             noexec, in a private mount namespace (unshare -m; needs root
#             or the right to make one, else it is skipped and said so)
#
# Each series alternates the two commands pair by pair and reports the
# median of the pair ratios and the medians of each, with user-mode
# instruction counts where the counter can be opened. The summary lists the
# goals beside the measured figures. ZANDREL_BENCH_PAIRS and
# ZANDREL_BENCH_COUNTS set the number of timed and counted pairs.
set -euo pipefail
source "$(dirname "$0")/startup-common.sh"

build_exe "$hello_src" "$work/hello"
build_exe "$nine_src" "$work/nine"
echo "executables: $(stat -c %s "$work/hello") and $(stat -c %s "$work/nine") bytes; temporary root $TMPDIR; $pairs pairs a series"
echo

for s in hello nine; do
    src=hello_src
    [ $s = nine ] && src=nine_src
    bench_pairs "warm/$s" -- "$work/$s" -- "$perl" "${!src}"
    bench_pairs "first/$s" --empty "$TMPDIR/zdr-$uid" -- "$work/$s" -- "$perl" "${!src}"
done

goals=$work/goals
cat > "$goals" <<EOF
ratio warm/hello 1.15 warm start, hello: at most 1.15x perl
ratio warm/nine 1.05 warm start, 9 modules: at most 1.05x perl
after first/hello warm/hello 10 first run, hello: at most warm + 10 ms
EOF

if noexec_possible; then
    nx=$work/noexec
    for s in hello nine; do
        src=hello_src
        [ $s = nine ] && src=nine_src
        pairs_prefix=(in_noexec "$nx")
        bench_pairs "noexec-first/$s" --empty "$nx/zdr-$uid" -- "$work/$s" -- "$perl" "${!src}"
        bench_pairs "noexec-warm/$s" -- "$work/$s" -- "$perl" "${!src}"
        pairs_prefix=()
    done
    cat >> "$goals" <<EOF
works noexec-first/hello noexec root, first run, hello: runs
works noexec-warm/hello noexec root, warm start, hello: runs
works noexec-first/nine noexec root, first run, 9 modules: runs
works noexec-warm/nine noexec root, warm start, 9 modules: runs
EOF
else
    echo "noexec: skipped (no private mount namespace with a tmpfs for this user)"
    echo "skipped noexec root: not checked (unshare -m or mount refused)" >> "$goals"
fi

bench_summary "$goals"

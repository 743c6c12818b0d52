#!/usr/bin/env bash
# Start-up of executables made by `zandrel build --clean` against
# `perl SCRIPT`, for examples/hello.pl and for bench/nine-modules.pl (nine
# core modules, XS and pure Perl):
#
#   bench/clean-bench.sh [BUILD_DIR]     (default: build; needs bench/startup_pairs)
#
#   clean            every run provides the interpreter library and XS
#                    objects for itself and removes them at its end
#   noexec-clean     the same with the temporary root on a tmpfs mounted
#                    noexec, in a private mount namespace (unshare -m; needs
#                    root or the right to make one, else it is skipped)
#   written          one run of each under inotify: what it created below
#                    the temporary root, and what it left there
#   machinery/thin   the clean-mode machinery alone (reaper helper, sweep of
#                    stale directories, removal at the end): a program that
#                    asks for its per-process directory, built with
#                    --no-bundle-perl with and without --clean, one against
#                    the other
#
# Each series alternates the two commands pair by pair and reports the
# median of the pair ratios and the medians of each, with user-mode
# instruction counts where the counter can be opened (they include the
# reaper helper as far as it has ended when the program does). The summary
# lists the goals beside the measured figures. ZANDREL_BENCH_PAIRS and
# ZANDREL_BENCH_COUNTS set the number of timed and counted pairs.
set -euo pipefail
source "$(dirname "$0")/startup-common.sh"

build_exe "$hello_src" "$work/hello-clean" --clean
build_exe "$nine_src" "$work/nine-clean" --clean
cat > "$work/thin.pl" <<'PERL'
my $dir = Zandrel::get_temp_dir(1);
print "per-process directory made\n" if -d $dir;
PERL
build_exe "$work/thin.pl" "$work/thin-shared" --no-bundle-perl
build_exe "$work/thin.pl" "$work/thin-clean" --no-bundle-perl --clean
echo "executables: $(stat -c %s "$work/hello-clean") and $(stat -c %s "$work/nine-clean") bytes; temporary root $TMPDIR; $pairs pairs a series"
echo

for s in hello nine; do
    src=hello_src
    [ $s = nine ] && src=nine_src
    bench_pairs "clean/$s" -- "$work/$s-clean" -- "$perl" "${!src}"
done
bench_pairs machinery/thin -- "$work/thin-clean" -- "$work/thin-shared"

goals=$work/goals
cat > "$goals" <<EOF
ratio clean/hello 3 clean mode, hello: at most 3x perl
ratio clean/nine 1.25 clean mode, 9 modules: at most 1.25x perl
diff machinery/thin 1 clean-mode machinery alone: at most 1 ms over shared mode
EOF

# What one run writes below the temporary root: a fresh root, made by a
# first run, then watched during a second.
echo "written below the temporary root:"
for s in hello nine; do
    name=hello
    [ $s = nine ] && name="9 modules"
    root=$work/watch-$s
    mkdir "$root"
    TMPDIR=$root "$work/$s-clean" >/dev/null
    TMPDIR=$root "$driver" watch "$root/zdr-$uid" -- "$work/$s-clean" > "$work/watch-$s.out" || true
    sed -e '/^WATCH /d' -e 's/^/  /' "$work/watch-$s.out"
    echo "watch $work/watch-$s.out clean mode, $name: no file written below the temporary root" >> "$goals"
done
echo

if noexec_possible; then
    pairs_prefix=(in_noexec "$work/noexec")
    for s in hello nine; do
        src=hello_src name=hello
        [ $s = nine ] && src=nine_src name="9 modules"
        bench_pairs "noexec-clean/$s" -- "$work/$s-clean" -- "$perl" "${!src}"
        echo "works noexec-clean/$s noexec root, clean mode, $name: runs" >> "$goals"
    done
    pairs_prefix=()
else
    echo "noexec: skipped (no private mount namespace with a tmpfs for this user)"
    echo "skipped noexec root, clean mode: not checked (unshare -m or mount refused)" >> "$goals"
fi

bench_summary "$goals"

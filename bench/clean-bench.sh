#!/usr/bin/env bash
# What clean mode's guarantees cost at start-up: the reaper helper, the sweep
# of stale per-process directories and the removal at the end.
#
#   bench/clean-bench.sh [BUILD_DIR]     (default: build)
#
# Builds one small program twice with `zandrel build --no-bundle-perl`, once
# with --clean and once without. The program asks for its per-process
# directory, so both runs create one; only the clean one starts the helper,
# sweeps stale directories, unloads and removes it. The interpreter library is the system's in both, so
# no library is extracted and the difference is the clean-mode machinery.
# For context it also times the bundled forms (clean mode then extracts the
# interpreter library into the per-process directory on every start).
# Prints the clean-minus-shared differences of mean, median and fastest run
# in milliseconds (goal for the thin pair: at most 1 ms); on a noisy machine
# the median is the figure to read. Installs hyperfine when missing.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)

if ! command -v hyperfine >/dev/null; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
    $sudo_cmd env DEBIAN_FRONTEND=noninteractive apt-get install -y hyperfine >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zd-clean-bench.XXXXXX")
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
mkdir "$work/cache"
cat > "$work/prog.pl" <<'PERL'
my $dir = Zandrel::get_temp_dir(1);
print "per-process directory $dir\n";
PERL
for mode in shared clean; do
    flag=""
    [ "$mode" = clean ] && flag=--clean
    "$build/zandrel" build "$work/prog.pl" -o "$work/thin-$mode" --no-bundle-perl --tmpdir "$work/cache" $flag
    "$build/zandrel" build "$work/prog.pl" -o "$work/full-$mode" --tmpdir "$work/cache" $flag
    "$work/thin-$mode" >/dev/null
    "$work/full-$mode" >/dev/null
done

hyperfine -N --warmup 50 --runs 1000 --export-json "$work/thin.json" \
    -n thin-shared "$work/thin-shared" -n thin-clean "$work/thin-clean"
hyperfine -N --warmup 5 --runs 100 --export-json "$work/full.json" \
    -n bundled-shared "$work/full-shared" -n bundled-clean "$work/full-clean"

perl -MJSON::PP -e '
    for my $file (@ARGV) {
        my $j = decode_json(do { local $/; open my $f, "<", $file or die; <$f> });
        my ($s, $c) = @{ $j->{results} };
        printf "%-15s vs %-14s clean - shared: mean %+.2f ms, median %+.2f ms, min %+.2f ms (mean ratio %.3f)\n",
            $c->{command}, $s->{command}, 1000 * ($c->{mean} - $s->{mean}),
            1000 * ($c->{median} - $s->{median}), 1000 * ($c->{min} - $s->{min}), $c->{mean} / $s->{mean};
    }
' "$work/thin.json" "$work/full.json"

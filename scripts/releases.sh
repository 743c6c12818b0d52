#!/usr/bin/env bash
# Builds Zandrel on Debian 11, 12 and 13 against each release's own perl and
# runs its release tests there, each in a minimal root made with debootstrap;
# then starts the hello example built on each release in a root of every
# release with that root's Perl hidden, and prints the cross-release table.
# An executable runs where the target's C library is at least the version
# it needs, and where it is older fails with the launcher's own line naming
# that version (the launcher itself loads on any C library from 2.25 on).
#   scripts/releases.sh          (ZANDREL_RELEASES=0 skips it)
#   ZANDREL_RELEASES_ALL=1 scripts/releases.sh     (this machine's release too)
#
# The roots are kept under build/releases/CODENAME/root and made again when
# missing or incomplete: the stamp beside a root is written last, and names
# what the root holds. The release that this machine runs is not built again
# in a root: the main build (build/) is that release's build and test, and
# its root only serves as a target with its Perl hidden.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

if [ "${ZANDREL_RELEASES:-1}" = 0 ]; then
    echo "releases: skipped (ZANDREL_RELEASES=0)"
    exit 0
fi

mirror=http://deb.debian.org/debian
codenames=(bullseye bookworm trixie)
declare -A number=([bullseye]=11 [bookworm]=12 [trixie]=13)
# Each release's libperl-dev brings that release's own interpreter library.
declare -A libperl=([bullseye]=libperl-dev [bookworm]=libperl-dev [trixie]=libperl-dev)
# What the release build and its tests need: what scripts/deps.sh installs
# on this machine, less the sanitizer, fuzzing and benchmark tools (and
# with the release's own libperl), and the programs the tests start that a
# minimal root lacks (mount, pgrep).
build_packages=(mount procps)
for p in $(sed -n '/^packages=(/,/^)/p' scripts/deps.sh | sed '1d;$d; s/#.*//'); do
    case $p in
        clang | libclang-rt-* | libbenchmark-dev | libperl5.*) ;;
        *) build_packages+=("$p") ;;
    esac
done
if [ ${#build_packages[@]} -lt 5 ]; then
    echo "releases: cannot read the package list of scripts/deps.sh" >&2
    exit 1
fi
base=$top/build/releases
jobs=$(nproc)

scripts/install-missing.sh releases debootstrap binutils util-linux coreutils

host_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

mkdir -p "$base"
exec 9>"$base/lock"
if ! flock -n 9; then
    echo "releases: another run holds $base/lock" >&2
    exit 1
fi

now() { date +%s; }
started=$(now)

# Background pipelines run each in a process group of their own, so that
# one kill ends everything a pipeline started: timeout runs in the
# foreground (it would otherwise take a group of its own), and the
# namespaces of in-root.sh end with their unshare process.
set -m
pipeline_pids=()
cleanup() {
    local pid
    for pid in "${pipeline_pids[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || true
    done
    for pid in "${pipeline_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { printf '[%s] %s\n' "$1" "$2"; }

# phase CODENAME NAME LOG COMMAND...: runs COMMAND with its output in LOG,
# records how long it took, and on failure shows the end of LOG.
phase() {
    local c=$1 name=$2 log=$3 t0 rc=0
    shift 3
    t0=$(now)
    "$@" >"$log" 2>&1 || rc=$?
    echo "$name $(($(now) - t0))" >>"$base/$c/times"
    if [ "$rc" != 0 ]; then
        echo "$name" >>"$base/$c/failed"
        say "$c" "$name FAILED (status $rc); the end of $log:"
        tail -n 60 "$log" | sed "s/^/[$c]   /"
        return 1
    fi
    say "$c" "$name: $(($(now) - t0)) s"
}

# Whether CODENAME is built and tested in its root (else by the main build;
# ZANDREL_RELEASES_ALL=1 builds and tests this machine's release in its root too).
builds_in_root() { [ "$1" != "$host_codename" ] || [ "${ZANDREL_RELEASES_ALL:-0}" = 1 ]; }

root_contents() {
    local c=$1
    echo "debootstrap --variant=minbase $c $mirror"
    if builds_in_root "$c"; then
        echo "include ${build_packages[*]} ${libperl[$c]}"
    elif [ -n "$host_deb_needs" ]; then
        echo "include $host_deb_needs"
    fi
}

# make_root CODENAME: a root with the contents root_contents names, made
# anew unless the stamp says the one there is whole and holds just that.
make_root() {
    local c=$1 dir=$base/$1 include=()
    if [ -f "$dir/root.stamp" ] && [ "$(cat "$dir/root.stamp")" = "$(root_contents "$c")" ]; then
        say "$c" "root: cached"
        echo "root 0" >>"$dir/times"
        return 0
    fi
    rm -f "$dir/root.stamp"
    if [ -e "$dir/root" ]; then
        rm -rf --one-file-system "$dir/root"
    fi
    if builds_in_root "$c"; then
        include=("--include=$(IFS=,; echo "${build_packages[*]}"),${libperl[$c]}")
    elif [ -n "$host_deb_needs" ]; then
        include=("--include=${host_deb_needs// /,}")
    fi
    # debootstrap mounts /proc and more inside the root while it works: a
    # private mount namespace takes them away however it ends. A second
    # try, on a clean directory, rides out a passing fault of the network.
    if ! phase "$c" "root (debootstrap)" "$dir/log/debootstrap.log" \
        timeout --foreground -k 10 900 unshare -m --propagation private \
        debootstrap --variant=minbase "${include[@]}" "$c" "$dir/root" "$mirror"; then
        rm -rf --one-file-system "$dir/root"
        sed -i '$d' "$base/$c/failed"
        phase "$c" "root (debootstrap, second try)" "$dir/log/debootstrap.log" \
            timeout --foreground -k 10 900 unshare -m --propagation private \
            debootstrap --variant=minbase "${include[@]}" "$c" "$dir/root" "$mirror" || return 1
    fi
    rm -f "$dir"/root/var/cache/apt/archives/*.deb
    root_contents "$c" >"$dir/root.stamp"
}

# Copies the sources git knows of (tracked, and new files not ignored) to
# DEST, so that no build directory or other leftover goes into a root.
# Without git (a minimal root, a tree from an archive) every file goes but
# the build directories (build, build-*) and .git.
copy_sources() {
    local dest=$1
    rm -rf --one-file-system "$dest"
    mkdir -p "$dest"
    if command -v git >/dev/null && git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$top" ls-files -z --cached --others --exclude-standard |
            tar -C "$top" --null -T - --ignore-failed-read -cf - |
            tar -C "$dest" -xf -
    else
        tar -C "$top" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . |
            tar -C "$dest" -xf -
    fi
}

in_root() {
    local c=$1 limit=$2
    shift 2
    timeout --foreground -k 10 "$limit" "$top/scripts/in-root.sh" "$base/$c/root" "$@"
}

# The main build's tool (it reads every release's archives, and builds
# the hello example of this machine's release); one of its own when there
# is no main build.
host_build=build
if [ ! -f build/CMakeCache.txt ]; then
    host_build=build-releases-host
    cmake -S . -B "$host_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_BENCH=OFF \
        -DZANDREL_WERROR="${ZANDREL_WERROR:-OFF}" >/dev/null
fi
cmake --build "$host_build" -j"$jobs" --target zandrel zandrel-launcher zandrel_manual_page >/dev/null
tool=$top/$host_build/zandrel

# The host's own Debian package, installed in the root of the host's release
# (which has only what the package depends on); the other releases make and
# install theirs in their roots.
rm -f "$host_build"/zandrel_*.deb
(cd "$host_build" && cpack -G DEB >/dev/null)
host_deb=$(ls "$top/$host_build"/zandrel_*.deb)
host_deb_needs=$(dpkg-deb -f "$host_deb" Depends | tr ',' '\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' |
    grep -vE '^(libc6|libstdc\+\+6|libgcc-s1)$' | tr '\n' ' ' | sed 's/ $//')

# pipeline CODENAME: the root, then (unless the main build stands for the
# release) the configure and build inside it, its hello, and its tests. The
# hello is made before the tests run, so that the table is had even when
# a test fails; the status says whether everything passed.
pipeline() {
    local c=$1 dir=$base/$1 ok=0
    mkdir -p "$dir/log"
    : >"$dir/times"
    make_root "$c" || return 1
    if ! builds_in_root "$c"; then
        phase "$c" "hello (main build)" "$dir/log/hello.log" \
            "$tool" build examples/hello.pl -o "$base/exe/hello-$c" || return 1
        mkdir -p "$dir/root/zandrel"
        cp "$host_deb" scripts/package-check.sh "$dir/root/zandrel/"
        phase "$c" "package" "$dir/log/package.log" in_root "$c" 600 \
            sh /zandrel/package-check.sh "/zandrel/$(basename "$host_deb")" || return 1
        return 0
    fi
    # Sources and build are fresh on every run: copied sources keep their
    # times, so an old build directory could take a changed file for built.
    rm -rf --one-file-system "$dir/root/zandrel/build" "$dir/root/zandrel/out"
    mkdir -p "$dir/root/zandrel/out"
    copy_sources "$dir/root/zandrel/src"
    phase "$c" "configure + build" "$dir/log/build.log" in_root "$c" 1800 sh -c \
        "cmake -S /zandrel/src -B /zandrel/build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANDREL_BENCH=OFF \
           -DZANDREL_WERROR=${ZANDREL_WERROR:-OFF} -DZANDREL_PERL=/usr/bin/perl && cmake --build /zandrel/build -j$jobs" || return 1
    phase "$c" "package" "$dir/log/package.log" in_root "$c" 600 sh -c \
        "cd /zandrel/build && cpack -G DEB >/dev/null && sh /zandrel/src/scripts/package-check.sh zandrel_*.deb" || ok=1
    if phase "$c" "hello" "$dir/log/hello.log" in_root "$c" 300 \
        /zandrel/build/zandrel build /zandrel/src/examples/hello.pl -o /zandrel/out/hello; then
        cp "$dir/root/zandrel/out/hello" "$base/exe/hello-$c"
    else
        ok=1
    fi
    # (ctest runs in the build directory: Debian 11's CMake 3.18 has no --test-dir.)
    # The run-time loading corpus measures Debian 12's programs, which the
    # roots do not have; it runs in the main build only.
    phase "$c" "tests (ctest)" "$dir/log/ctest.log" in_root "$c" 1800 sh -c \
        "cd /zandrel/build && ctest --no-tests=error --output-on-failure -j$jobs -E '^Runtime/RuntimeCorpus'" || ok=1
    grep -E '\*\*\*Skipped' "$dir/log/ctest.log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+).*/\1/' >"$dir/skipped" || true
    return "$ok"
}

rm -rf "$base/exe"
mkdir -p "$base/exe"
for c in "${codenames[@]}"; do
    mkdir -p "$base/$c"
    rm -f "$base/$c/skipped" "$base/$c/failed"
    pipeline "$c" &
    pipeline_pids+=("$!")
done
failed=()
for i in "${!codenames[@]}"; do
    if ! wait "${pipeline_pids[$i]}"; then
        failed+=("${codenames[$i]}")
    fi
done
pipeline_pids=()
set +m

# --- the cross-release table ----------------------------------------------

ver_ge() { [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]; }

# The names of the entries in the executable's archive, one a line.
entry_names() {
    "$2" list "$1" | sed -E '1d; $d; s/^ *[0-9]+ +[0-9]+ +[a-z]+ +[a-z]+ +//'
}

# The newest C library version that the executable or any shared object
# it carries asks for (their version references), as 2.34.
glibc_need() {
    local exe=$1 tool=$2 tmp names n
    tmp=$(mktemp -d)
    {
        objdump -p "$exe"
        names=$(entry_names "$exe" "$tool" | grep -E '(\.so(\.[0-9]+)*|\.dll)$' || true)
        while IFS= read -r n; do
            [ -n "$n" ] || continue
            "$tool" extract "$exe" "$n" -o "$tmp/object"
            objdump -p "$tmp/object"
        done <<<"$names"
    } | sed -n '/^Version References:/,/^$/p' | grep -oE 'GLIBC_[0-9]+(\.[0-9]+)+' |
        sed 's/^GLIBC_//' | sort -V | tail -n 1
    rm -rf "$tmp"
}

# named_version ERRFILE HAVE: of the lines in ERRFILE that name a C library
# version newer than HAVE, the one naming the newest: "VERSION LINE".
named_version() {
    local l v best= line=
    while IFS= read -r l; do
        v=$(grep -oE '(GLIBC_|glibc |C library (version )?)[0-9]+\.[0-9]+(\.[0-9]+)?' <<<"$l" |
            grep -oE '[0-9]+\.[0-9]+(\.[0-9]+)?$' | sort -V | tail -n 1 || true)
        if [ -n "$v" ] && ! ver_ge "$2" "$v" && { [ -z "$best" ] || ! ver_ge "$best" "$v"; }; then
            best=$v
            line=$l
        fi
    done <"$1"
    [ -z "$best" ] || echo "$best $line"
}

# cross BUILT TARGET: starts hello-BUILT in TARGET's root with its Perl
# hidden and sets cell[BUILT.TARGET]; a result other than the one the C
# library versions predict shows the output and sets bad.
cross() {
    local b=$1 t=$2 out=$base/$2/log/cross-$1.out err=$base/$2/log/cross-$1.err rc=0 line who v expected
    local exe=/zandrel/exe/hello-$1
    # The target's perl must be gone before the executable starts.
    in_root "$t" 60 sh /zandrel/hide-perl.sh sh -c \
        'if /usr/bin/perl -e 1 2>/dev/null; then echo "the root still runs perl" >&2; exit 99; fi; exec "$@"' \
        sh "$exe" Zandrel >"$out" 2>"$err" || rc=$?
    line=$(named_version "$err" "${have[$t]}")
    if ver_ge "${have[$t]}" "${need[$b]}"; then
        expected="run"
        if [ "$rc" = 0 ] && [ "$(cat "$out")" = "Hello, Zandrel!" ] && [ ! -s "$err" ]; then
            cell[$b.$t]="runs"
            return 0
        fi
    else
        expected="fail with the launcher's line naming a C library version newer than ${have[$t]}"
        if [ "$rc" != 0 ] && [ -n "$line" ] && [ ! -s "$out" ] && [[ "$line" = *"Panic: "* ]]; then
            v=${line%% *}
            line=${line#* }
            # Who wrote the line: the dynamic loader, refusing the
            # executable itself before it starts; the launcher, passing on
            # the loader's reason for an object it loads; or the launcher.
            if [[ "$line" = *"version \`GLIBC_"*"' not found (required by $exe)" ]]; then
                who=loader
            elif [[ "$line" = *"version \`GLIBC_"*"' not found (required by "* ]]; then
                who="loader via launcher"
            else
                who=launcher
            fi
            cell[$b.$t]="fails: $who, $v"
            ver_ge "$v" "${need[$b]}" || cell[$b.$t]+=" of ${need[$b]}"
            refusals+=("$b on $t (status $rc), $who: $line")
            return 0
        fi
    fi
    cell[$b.$t]="WRONG: status $rc"
    bad=1
    echo "cross: hello built on $b, started on $t: status $rc; expected to $expected"
    sed 's/^/  stdout: /' "$out"
    sed 's/^/  stderr: /' "$err"
}

# without_glibc_entry IN OUT: IN's entries but the one that names the C
# library it needs, behind this build's launcher. Such an executable (an
# archive written without that entry) reaches the interpreter's loading on
# an older C library instead of refusing ahead.
without_glibc_entry() {
    local in=$1 out=$2 tmp n args=()
    tmp=$(mktemp -d)
    while IFS= read -r n; do
        [ "$n" != '*GLIBC' ] || continue
        mkdir -p "$(dirname "$tmp/e/$n")"
        "$tool" extract "$in" "$n" -o "$tmp/e/$n"
        args+=("$n=$tmp/e/$n")
    done < <(entry_names "$in" "$tool")
    "$tool" pack -o "$out" -- "${args[@]}"
    rm -rf "$tmp"
}

t0=$(now)
declare -A have need cell
built=()
for c in "${codenames[@]}"; do
    if [ -f "$base/exe/hello-$c" ]; then
        built+=("$c")
        need[$c]=$(glibc_need "$base/exe/hello-$c" "$tool")
    fi
done
for c in "${codenames[@]}"; do
    if [ -f "$base/$c/root.stamp" ]; then
        have[$c]=$(in_root "$c" 60 getconf GNU_LIBC_VERSION | sed 's/^glibc //')
        mkdir -p "$base/$c/root/zandrel/exe"
        rm -f "$base/$c/root/zandrel/exe/"*
        [ ${#built[@]} = 0 ] || cp "$base"/exe/hello-* "$base/$c/root/zandrel/exe/"
        cp tests/build/hide-perl.sh "$base/$c/root/zandrel/hide-perl.sh"
    fi
done
bad=0
refusals=()
for b in "${codenames[@]}"; do
    for t in "${codenames[@]}"; do
        if [ -z "${need[$b]:-}" ]; then
            cell[$b.$t]="(not built)"
        elif [ -z "${have[$t]:-}" ]; then
            cell[$b.$t]="(no root)"
        else
            cross "$b" "$t"
        fi
    done
done
# The launcher takes the loader's functions from the C library, which has
# them from 2.34 on: on an older one, an executable whose archive names no C
# library still fails with a line of the launcher's, not a crash.
bare_lines=()
if [ -f "$base/exe/hello-$host_codename" ]; then
    without_glibc_entry "$base/exe/hello-$host_codename" "$base/exe/unnamed-$host_codename"
    for t in "${codenames[@]}"; do
        [ -n "${have[$t]:-}" ] && ! ver_ge "${have[$t]}" 2.34 || continue
        cp "$base/exe/unnamed-$host_codename" "$base/$t/root/zandrel/exe/"
        out=$base/$t/log/unnamed.out err=$base/$t/log/unnamed.err rc=0
        in_root "$t" 60 sh /zandrel/hide-perl.sh "/zandrel/exe/unnamed-$host_codename" Zandrel \
            >"$out" 2>"$err" || rc=$?
        if [ "$rc" = 1 ] && [ ! -s "$out" ] && grep -q '^Panic: ' "$err" && grep -q '2\.34' "$err"; then
            bare_lines+=("$host_codename on $t, no C library entry (status 1): $(tr '\n' ' ' <"$err" | sed 's/ $//')")
        else
            bad=1
            echo "cross: $host_codename's hello without its C library entry, started on $t: status $rc;" \
                "expected status 1 and the launcher's line naming 2.34"
            sed 's/^/  stdout: /' "$out"
            sed 's/^/  stderr: /' "$err"
        fi
    done
fi
echo "cross table $(($(now) - t0))" >"$base/cross.times"

declare -A label
label[corner]="built on \\ started on"
for c in "${codenames[@]}"; do
    label[row.$c]="$c (needs glibc ${need[$c]:-?})"
    label[col.$c]="$c (${number[$c]}, glibc ${have[$c]:-?})"
done
width=0
for k in "${!label[@]}"; do [ ${#label[$k]} -le "$width" ] || width=${#label[$k]}; done
for k in "${!cell[@]}"; do [ ${#cell[$k]} -le "$width" ] || width=${#cell[$k]}; done
width=$((width + 2))
echo
echo "Cross-release table: hello built on (row), started in a root of (column) with its Perl hidden."
echo "A refusal names the C library version it asks for (\"of\" the newest one the executable needs)."
printf '%-*s' "$width" "${label[corner]}"
for t in "${codenames[@]}"; do printf '%-*s' "$width" "${label[col.$t]}"; done
echo
for b in "${codenames[@]}"; do
    printf '%-*s' "$width" "${label[row.$b]}"
    for t in "${codenames[@]}"; do printf '%-*s' "$width" "${cell[$b.$t]}"; done
    echo
done
if [ ${#refusals[@]} -gt 0 ]; then
    echo "The line that names the version, in each refusal:"
    printf '  %s\n' "${refusals[@]}"
fi
if [ ${#bare_lines[@]} -gt 0 ]; then
    echo "Without the entry that names the C library, on a C library older than 2.34:"
    printf '  %s\n' "${bare_lines[@]}"
fi

echo
echo "Timings (seconds, wall clock; the releases run in parallel):"
for c in "${codenames[@]}"; do
    printf '  %-9s' "$c"
    builds_in_root "$c" || printf ' (built and tested by the main build)'
    awk '{ t = $NF; $NF = ""; sub(/ $/, ""); printf "  %s %s", $0, t }' "$base/$c/times"
    echo
done
printf '  %s\n' "$(cat "$base/cross.times")"
printf '  releases total %s\n' "$(($(now) - started))"
for c in "${codenames[@]}"; do
    if [ -s "$base/$c/skipped" ]; then
        echo "  $c skipped: $(tr '\n' ' ' <"$base/$c/skipped")"
    fi
done

status=0
if [ ${#failed[@]} -gt 0 ]; then
    for c in "${failed[@]}"; do
        where=$(paste -sd, "$base/$c/failed" 2>/dev/null || true)
        echo "releases: $c FAILED in: ${where:-setting up its root} (logs in $base/$c/log/)" >&2
    done
    status=1
fi
if [ "$bad" != 0 ]; then
    echo "releases: the cross-release table differs from what the C library versions predict" >&2
    status=1
fi
[ "$status" = 0 ] && echo "releases: the three releases pass and the table matches the C library versions"
exit "$status"

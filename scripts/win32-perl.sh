#!/usr/bin/env bash
# win32-perl.sh [OUTDIR]: cross-builds a 32-bit Windows Perl of the same
# version as this machine's perl, from Debian's source package, with Debian's
# i686-w64-mingw32 compiler (win32 thread flavour: perl brings its own
# threads and needs no winpthread DLL). Installs into OUTDIR/prefix:
#   bin/perl.exe bin/perl5XY.dll
#   lib/ (Config.pm, the pure-Perl library, XS extensions under lib/auto)
#   lib/CORE/ (headers, libperl5XY.a import library)
#   zandrel-win32-perl.txt (version, dll name, defines, archname)
# OUTDIR/stamp records what the prefix was built from; a second run with
# the same inputs does nothing.
#
# Sources: Debian's upstream tarball with only Debian's security fixes
# (debian/patches/fixes/CVE-*) applied, so the interpreter carries the same
# fixes as the machine's perl; Debian's layout and policy patches are for its
# Linux packaging and are left out. The tree is otherwise used as shipped:
# everything Windows-specific is done by build flags and steps outside it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
here="$top/scripts/win32-perl"
out=${1:-$top/build/win32-perl}
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(perl -MConfig -e 'print $Config{version}')
debver=$(dpkg-query -W -f='${Version}' perl)
inputs=$(cat "$0" "$here"/{options,makedef,ext}.pl "$top/bfs/bfs_names.h" | sha256sum | cut -c1-16)
stamp="version=$version debian=$debver script=$inputs"
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp" ] &&
   [ -f "$out/prefix/bin/perl.exe" ]; then
  exit 0
fi

started=$(date +%s)
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo

# Debian's source packages: a deb-src twin of each deb entry of the deb822
# source files, once.
srclist=/etc/apt/sources.list.d/zandrel-deb-src.sources
if [ ! -f "$srclist" ]; then
  echo "win32-perl: adding deb-src entries ($srclist)"
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    awk 'BEGIN { RS=""; ORS="\n\n" }
         /(^|\n)Types:[^\n]*deb/ && !/deb-src/ && /debian/ {
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
  done >"$tmp"
  [ -s "$tmp" ] || { echo "win32-perl: no deb822 Debian entries found" >&2; exit 1; }
  $SUDO install -m 644 "$tmp" "$srclist"
  rm -f "$tmp"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
fi
"$top/scripts/install-missing.sh" win32-perl dpkg-dev xz-utils make patch \
  gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32 mingw-w64-i686-dev

CC=i686-w64-mingw32-gcc-win32
CXX=i686-w64-mingw32-g++-win32
ARCHPREFIX=i686-w64-mingw32-
jobs=$(nproc)

# The source package, fetched once into the cache.
src="$out/src"
mkdir -p "$src"
dsc="$src/perl_${debver#*:}.dsc"
if [ ! -f "$dsc" ]; then
  echo "win32-perl: fetching Debian's perl $debver source"
  (cd "$src" && apt-get source --download-only "perl=$debver" >/dev/null 2>&1) ||
    (cd "$src" && $SUDO apt-get source --download-only "perl=$debver" >/dev/null)
fi
orig="$src/perl_${version}.orig.tar.xz"
debtar=$(ls "$src"/perl_*.debian.tar.xz | head -1)

# A fresh tree each build: the build writes generated files into it.
tree="$src/perl-$version"
rm -rf "$tree" "$src/debian"
tar -xJf "$orig" -C "$src"
tar -xJf "$debtar" -C "$src" debian/patches
grep -E '^fixes/CVE-' "$src/debian/patches/series" | while read -r p; do
  patch -d "$tree" -p1 -s --no-backup-if-mismatch <"$src/debian/patches/$p"
done
rm -rf "$src/debian"

prefix="$out/prefix"
rm -rf "$prefix" "$out/stamp"
# The host perl runs every generating step; it loads the target's Config.pm
# from this directory, and nothing else of the target's library.
cfg="$out/hostcfg"
inc="$out/include"
rm -rf "$cfg" "$inc"
mkdir -p "$cfg" "$inc"
# win32sck.c includes "Win32iop.h"; the file is win32iop.h.
ln -s "$tree/win32/win32iop.h" "$inc/Win32iop.h"

vdig=$(echo "$version" | awk -F. '{ printf "%d%d", $1, $2 }')
# The interpreter library is named as the archive's entry for it
# (bfs/bfs_names.h), not perl$vdig.dll: the XS modules import it by that
# name, so that they bind to the copy that an executable's launcher loads.
dll=$(sed -n 's/^#define BFS_NAME_LIBRARY "\(.*\)"$/\1/p' "$top/bfs/bfs_names.h")
[ -n "$dll" ] || { echo "win32-perl: no library name in $top/bfs/bfs_names.h" >&2; exit 1; }
implib="libperl$vdig.a"
gccver=$(printf '__GNUC__.__GNUC_MINOR__.__GNUC_PATCHLEVEL__\n' | $CC -E -P - | tr -d ' ')
mingwlib=/usr/i686-w64-mingw32/lib

# The options GNUmakefile gives a gcc build with its defaults: scripts read
# in text mode (DATA, seek and tell on CRLF sources), ithreads,
# multiplicity, the implicit host (fork emulation), PerlIO, 32-bit IV.
DEFINES="-DWIN32"
BUILDOPT="-DPERL_TEXTMODE_SCRIPTS -DMULTIPLICITY -DPERL_IMPLICIT_SYS -DUSE_PERLIO -D__USE_MINGW_ANSI_STDIO -fwrapv -fno-strict-aliasing -mms-bitfields"
OPTIMIZE="-O2"
LIBFILES="-lmoldname -lkernel32 -luser32 -lgdi32 -lwinspool -lcomdlg32 -ladvapi32 -lshell32 -lole32 -loleaut32 -lnetapi32 -luuid -lws2_32 -lmpr -lwinmm -lversion -lodbc32 -lodbccp32 -lcomctl32"
# libgcc and libstdc++ (perllib.c is C++) go into the DLL itself.
STATICRT="-static-libgcc -static-libstdc++"
archname=MSWin32-x86-multi-thread

echo "win32-perl: configuring perl $version for $archname"
cd "$tree/win32"
perl -I. -I../lib config_sh.PL \
  "INST_TOP=c:\\perl" "INST_VER=" "INST_ARCH=" "archname=$archname" \
  "cc=$CC" "ld=$CXX" "ccflags=$DEFINES $BUILDOPT" "usecplusplus=undef" \
  "cf_by=zandrel" "cf_email=zandrel@localhost" "d_mymalloc=undef" "i_quadmath=undef" \
  "libs=$LIBFILES" "incpath=/usr/i686-w64-mingw32/include" \
  "libperl=$implib" "libpth=$mingwlib" "libc=" "make=gmake" \
  "_o=.o" "obj_ext=.o" "_a=.a" "lib_ext=.a" "static_ext=Win32CORE" \
  "usethreads=define" "useithreads=define" "usemultiplicity=define" \
  "useperlio=define" "use64bitint=undef" "uselongdouble=undef" \
  "usequadmath=undef" "usesitecustomize=undef" \
  "default_inc_excludes_dot=define" "LINK_FLAGS=-s $STATICRT" \
  "optimize=$OPTIMIZE" "ARCHPREFIX=$ARCHPREFIX" "WIN64=undef" \
  config.gc >../config.sh
# The cross gcc answers -dumpversion with "12-win32"; Errno_pm.PL and others
# need the numeric version.
sed -i "s/^gccversion=.*/gccversion='$gccver'/" ../config.sh
cd "$tree"
GIT_CEILING_DIRECTORIES="$src" perl make_patchnum.pl >/dev/null
perl -I. configpm --chdir=. >/dev/null
cp lib/Config.pm lib/Config_heavy.pl lib/Config_git.pl "$cfg/"
(cd win32 && perl -I"$cfg" config_h.PL "ARCHPREFIX=$ARCHPREFIX" >/dev/null)
# config_h.PL may rewrite config.sh; Config.pm follows it.
perl -I. configpm --chdir=. >/dev/null
# The host's copy says the library is this tree's lib/ (not c:\perl\lib), so
# that MakeMaker and the Makefile.PLs find the headers and lib/CORE there.
cp lib/Config.pm lib/Config_heavy.pl lib/Config_git.pl "$cfg/"
T="$tree/lib" perl -pi -e 's/c:\\+perl\\+lib/$ENV{T}/gi' "$cfg/Config.pm" "$cfg/Config_heavy.pl"

# The Unicode tables, by the host perl, beside the compile.
(cd lib/unicore && perl mktables -P ../../pod -maketest -makelist -p >"$out/mktables.log" 2>&1) &
mktables_pid=$!

# Generated headers: generate_uudmap runs on the host; its tables depend on
# the character set only.
gcc -O1 -o generate_uudmap generate_uudmap.c
./generate_uudmap uudmap.h bitcount.h mg_data.h
(cd win32 && perl -I"$cfg" -I. create_perllibst_h.pl)
(cd ext/DynaLoader && perl -I"$cfg" DynaLoader_pm.PL DynaLoader.pm >/dev/null &&
  xsubpp -noprototypes -typemap "$tree/lib/ExtUtils/typemap" dl_win32.xs >DynaLoader.c)
(cd dist/XSLoader && perl -I"$cfg" XSLoader_pm.PL XSLoader.pm >/dev/null)

# The core objects, as GNUmakefile compiles them, in parallel.
CFLAGS="-I$inc -I./include -I. -I.. $DEFINES -DPERLDLL -DPERL_CORE $OPTIMIZE $BUILDOPT"
core_src="toke regcomp regexec op sv pp pp_ctl pp_sys pp_pack pp_hot gv perl utf8 dump hv av builtin caretx deb doio doop dquote globals mro_core locale keywords mathoms mg numeric pad perly pp_sort reentr run scope taint time64 universal util perlio"
echo "win32-perl: compiling the interpreter"
cd "$tree/win32"
{
  for s in $core_src; do echo "$CC -c $CFLAGS -o ../$s.o ../$s.c"; done
  for s in win32 win32sck win32thread fcrypt; do echo "$CC -c $CFLAGS -o $s.o $s.c"; done
  echo "$CC -c -I. $CFLAGS -xc++ -o perllib.o perllib.c"
  echo "$CC -c $CFLAGS -o ../ext/DynaLoader/DynaLoader.o ../ext/DynaLoader/DynaLoader.c"
  echo "$CC -c $CFLAGS -I../ext/Win32CORE -o ../ext/Win32CORE/Win32CORE.o ../ext/Win32CORE/Win32CORE.c"
  echo "$CC $(echo "$CFLAGS" | sed 's/-DPERLDLL/-UPERLDLL/') -c -o perlmain.o runperl.c"
} | xargs -P "$jobs" -I{} sh -c '{}' 2>"$out/compile.log" ||
  { grep -B2 -A6 -w error "$out/compile.log" | head -60; exit 1; }

# The export list. makedef.pl takes the interpreter's compile options from
# Config::bincompat_options(), which on the host perl reports the host's own
# build; the target's lists are read from globals.c (perl.h's list) and
# perl.c as the cross compiler preprocesses them.
{ $CC -E -P $CFLAGS ../globals.c; $CC -E -P $CFLAGS ../perl.c; } >"$out/perl.i"
perl "$here/options.pl" "$out/perl.i" >"$cfg/options.txt"
rm -f "$out/perl.i"
perl -I"$cfg" -w "$here/makedef.pl" "$cfg/options.txt" ../makedef.pl \
  PLATFORM=win32 $OPTIMIZE $DEFINES $BUILDOPT CCTYPE=GCC TARG_DIR=../ >perldll.def
${ARCHPREFIX}dlltool -k -d perldll.def -D "$dll" -l "$implib" -e perldll.exp

echo "win32-perl: linking $dll and perl.exe"
objs=$(for s in $core_src; do printf '../%s.o ' "$s"; done)
$CXX -shared -o "$dll" -s $STATICRT $objs win32.o win32sck.o win32thread.o fcrypt.o \
  perllib.o ../ext/DynaLoader/DynaLoader.o ../ext/Win32CORE/Win32CORE.o \
  $LIBFILES perldll.exp
${ARCHPREFIX}windres -I. -O coff -o perlexe.res perlexe.rc 2>/dev/null || rm -f perlexe.res
$CXX -mconsole -o perl.exe -s $STATICRT perlmain.o $( [ -f perlexe.res ] && echo perlexe.res) \
  "$implib" $LIBFILES

# lib/CORE: the headers and the import library, where extensions find them.
mkdir -p ../lib/CORE
cp ./*.h ../lib/CORE/
cp -r include/. ../lib/CORE/
cp ../*.h ../lib/CORE/
cp "$implib" ../lib/CORE/

wait "$mktables_pid" || { cat "$out/mktables.log"; exit 1; }

# Every extension config.sh lists for Windows: pure-Perl ones copied, XS ones
# compiled and linked against the import library.
echo "win32-perl: building the extensions"
cd "$tree"
perl mkppport >/dev/null   # ppport.h into the extensions that want it
perl -I"$cfg" "$here/ext.pl" --tree "$tree" --cfg "$cfg" --jobs "$jobs" \
  --cc "$CC" --ld "$CXX" --ldflags "-shared -s $STATICRT" --libs "$LIBFILES" \
  --log "$out/ext-logs"

# The prefix.
cp ext/DynaLoader/DynaLoader.pm lib/
mkdir -p "$prefix/bin"
cp win32/perl.exe "win32/$dll" "$prefix/bin/"
cp -r lib "$prefix/lib"
find "$prefix/lib" \( -name '*.o' -o -name '.exists' -o -name '*.bs' \) -delete
defines=$(echo "$DEFINES $BUILDOPT" | tr ' ' '\n' | grep '^-D' | tr '\n' ' ' | sed 's/ $//')
cat >"$prefix/zandrel-win32-perl.txt" <<EOF
version=$version
dll=$dll
implib=lib/CORE/$implib
archname=$archname
ccflags_defines=$defines
cc=$CC
EOF
echo "$stamp" >"$out/stamp"
echo "win32-perl: done in $(( $(date +%s) - started ))s: $prefix"

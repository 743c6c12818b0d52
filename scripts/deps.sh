#!/usr/bin/env bash
# Installs what building and testing Zandrel needs on Debian (12, and 11 and
# 13 for the build and its tests), when missing.
# Idempotent: packages already present are left alone and apt is not asked.
set -euo pipefail

packages=(
  cmake g++ make pkg-config zlib1g-dev libgtest-dev libbenchmark-dev
  clang perl libperl-dev util-linux libdeflate-dev nlohmann-json3-dev
  libxml-libxml-perl libmodule-scandeps-perl
  ack cloc perl-doc perltidy libperl-critic-perl libimage-exiftool-perl libmojolicious-perl
  libdbi-perl libfile-sharedir-perl libmodule-pluggable-perl libplack-perl libmime-types-perl starman
  # The loader rules' families (tests/build/loader_rules_test.cpp).
  libdancer2-perl liblog-log4perl-perl libtype-tiny-perl libdatetime-perl
  libdatetime-timezone-perl libdatetime-locale-perl libdpkg-perl libemail-mime-perl libcrypt-cbc-perl
  libcrypt-blowfish-perl libexcel-writer-xlsx-perl libdata-printer-perl libtext-unidecode-perl
  libdbd-sqlite3-perl libhttp-message-perl
  # What Net::SSLeay depends on through a virtual package (perl-openssl-abi-N),
  # which debootstrap does not resolve for the Debian 11 and 13 roots.
  perl-openssl-defaults
)
# The run-time loading corpus (tests/build/runtime_corpus_test.cpp), which
# measures Debian 12's programs: installed on this machine only, not in the
# Debian 11 and 13 roots (scripts/releases.sh reads the list above).
packages+=(
  libplack-perl starman libdancer2-perl dpkg-dev groff-base libtemplate-perl libwww-perl colordiff
  libtext-markdown-perl libpod-markdown-perl xml-twig-tools cowsay rename parallel moreutils licensecheck stow po4a
  libdigest-sha3-perl libarchive-zip-perl libcpanel-json-xs-perl libpod-spell-perl libpod-parser-perl
  liblog-log4perl-perl debconf libtext-unidecode-perl libemail-mime-perl libdatetime-perl libmime-types-perl
)
# The sanitizer and fuzzer runtimes of the release's default clang: a
# package of their own from LLVM 14 on, part of clang's common files before.
case "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" in
  bullseye) ;;
  trixie) packages+=(libclang-rt-19-dev) ;;
  *) packages+=(libclang-rt-14-dev) ;;
esac
if [ "${ZANDREL_BENCH_DEPS:-0}" = 1 ]; then
  packages+=(hyperfine libpar-packer-perl linux-perf libdatetime-perl libmoose-perl)
fi

"$(dirname "$0")/install-missing.sh" deps "${packages[@]}"

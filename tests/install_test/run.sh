#!/bin/sh
# Installs the build into a temporary prefix, then checks what a user of
# the installation gets: the files, a C host built through pkg-config and
# through the CMake package, and the installed lzh.
#   run.sh BUILD_DIR CORPUS_DIR C_COMPILER [EXTRA_C_FLAGS]
set -eu
build=$1 corpus=$2 cc=$3 flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/lzh include/lzhfilter.h share/man/man1/lzh.1; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
pc=$(find "$prefix" -name lzhfilter.pc) && [ -n "$pc" ] || fail "lzhfilter.pc is not installed"
libdir=$(dirname "$(dirname "$pc")")
[ -f "$libdir/cmake/lzhfilter/lzhfilterConfig.cmake" ] || fail "the CMake package is not installed"
soname=$(readelf -d "$libdir/liblzhfilter.so.1.0.0" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = liblzhfilter.so.1 ] || fail "soname is '$soname'"
[ -L "$libdir/liblzhfilter.so" ] && [ -L "$libdir/liblzhfilter.so.1" ] || fail "the library links are missing"

archive=$corpus/lh0-level1.lzh
expected="$archive: LZH Compress, 6 rows, member 0: result 0, 6000 bytes"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --modversion lzhfilter)" = 1.0.0 ] || fail "pkg-config does not report version 1.0.0"
# shellcheck disable=SC2046,SC2086
"$cc" $flags -std=c99 -Wall -Wextra -Werror -o "$prefix/host" "$here/host.c" $(pkg-config --cflags --libs lzhfilter)
got=$(LD_LIBRARY_PATH="$libdir" "$prefix/host" "$archive") || fail "the pkg-config host failed"
[ "$got" = "$expected" ] || fail "the pkg-config host printed: $got"

cmake -S "$here" -B "$prefix/package-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$flags" >/dev/null
cmake --build "$prefix/package-build" >/dev/null
got=$(LD_LIBRARY_PATH="$libdir" "$prefix/package-build/package_host" "$archive") || fail "the CMake package host failed"
[ "$got" = "$expected" ] || fail "the CMake package host printed: $got"

[ "$("$prefix/bin/lzh" --version)" = "lzh 1.0.0" ] || fail "the installed lzh has the wrong version"
env -u LZH_FILTER_LIBRARY "$prefix/bin/lzh" test "$archive" >/dev/null || fail "the installed lzh cannot test $archive"
echo "install test: ok"

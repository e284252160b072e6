#!/usr/bin/env bash
# Cross-builds for mingw-w64 the libraries of the PDF and OCR modules (poppler,
# FreeType, Leptonica, Tesseract and the image libraries under them) from
# Debian's own source packages, static, into a prefix keyed by the packages'
# versions and the compiler. Built once per machine; prints the prefix.
#   bash scripts/build-windows-deps.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${ZELVO_DEPS_CACHE:-$root/build/cache}"
here="$root/scripts/windows-deps"
packages=(libjpeg-turbo libpng1.6 libwebp tiff freetype leptonlib poppler tesseract)
cc=x86_64-w64-mingw32-gcc-posix
cxx=x86_64-w64-mingw32-g++-posix
log() { echo "windows-deps: $*" >&2; }

# Source packages need deb-src entries: the same archives as the binary ones.
if ! grep -rqs '^\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  out=/etc/apt/sources.list.d/zelvo-deb-src.sources
  : >"$out.tmp"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed -n '/^Types:.*\bdeb\b/,/^$/p' "$f" | sed 's/^Types:.*/Types: deb-src/' >>"$out.tmp" && echo >>"$out.tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"${out%.sources}.list"
  fi
  mv "$out.tmp" "$out"
  log "added deb-src entries ($out)"
  apt-get update -qq
elif [ -z "$(apt-cache showsrc poppler 2>/dev/null | head -1)" ]; then
  apt-get update -qq
fi

# Each package at the newest version the archive serves (a mirror may list a
# version it no longer has: the next one down is taken).
src="$cache/sources"
mkdir -p "$src"
declare -A version
for p in "${packages[@]}"; do
  for v in $(apt-cache showsrc "$p" | awk '/^Version:/ {print $2}' | sort -rV | uniq); do
    dsc="$src/${p}_${v#*:}.dsc"
    if [ -f "$dsc" ] || (cd "$src" && apt-get source -qq --download-only "$p=$v" >/dev/null 2>&1); then
      version[$p]="${v#*:}"
      break
    fi
  done
  [ -n "${version[$p]:-}" ] || { log "cannot fetch the source package $p"; exit 1; }
done

key="$( {
  for p in "${packages[@]}"; do echo "$p ${version[$p]}"; done
  "$cxx" --version | head -1
  dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev
  cat "$0" "$here"/*
} | sha256sum | cut -c1-16)"
key="${ZELVO_DEPS_KEY:-$key}"
prefix="$cache/windows-deps/$key"
# One build at a time (the tests start one early, the Windows build asks again).
mkdir -p "$cache/windows-deps"
exec 9>"$cache/windows-deps/.lock"
flock 9
if [ -f "$prefix/.done" ]; then
  echo "$prefix"
  exit 0
fi

started=$SECONDS
work="$cache/windows-deps/work-$key"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH $prefix /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$work"  # a new key's build still finds the old one's objects
fi
# GCC cannot align Windows stacks to 32 bytes: AVX code that spills vectors
# must not use aligned moves (Tesseract's AVX2 and AVX-512 kernels).
flags="-O2 -Wa,-muse-unaligned-vector-move"

# Unpacked with Debian's patches applied (its security fixes among them),
# configured, built and installed.
build() {
  local p="$1"
  shift
  local t=$SECONDS dir="$work/$p"
  [ -f "$prefix/.built-$p" ] && return 0
  rm -rf "$dir"
  # (apt checked the files against the archive's signed index; dpkg-source
  # checks them against the .dsc, whose own signature needs a keyring.)
  (cd "$work" && dpkg-source -x "$src/${p}_${version[$p]}.dsc" "$p" >"$work/$p.unpack.log" 2>&1) ||
    { cat "$work/$p.unpack.log" >&2; return 1; }
  # pkg-config sees the prefix only, never this machine's own libraries.
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
    cmake -S "$dir" -B "$dir/_build" -G Ninja -Wno-dev --log-level=ERROR \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" --no-warn-unused-cli \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$dir/_configure.log" ||
    { tail -40 "$dir/_configure.log" >&2; return 1; }
  ninja -C "$dir/_build" install >"$dir/_build.log" || { tail -40 "$dir/_build.log" >&2; return 1; }
  log "$p ${version[$p]}: $((SECONDS - t)) s"
  rm -rf "$dir"
  touch "$prefix/.built-$p"
}

# iconv for poppler's C++ interface: Windows has none, and the conversions it
# needs are two.
$cc -O2 -c "$here/iconv.c" -o "$work/iconv.o"
x86_64-w64-mingw32-ar rcs "$prefix/lib/libiconv.a" "$work/iconv.o"
cp "$here/iconv.h" "$prefix/include/iconv.h"

# With its SIMD code, as Debian builds it: the same pixels from the same JPEG.
build libjpeg-turbo -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON
build libpng1.6 -DPNG_SHARED=OFF -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF
build libwebp -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
  -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_EXTRAS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GIF=ON
build tiff -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF -Djbig=OFF -Dlzma=OFF \
  -Dzstd=OFF -Dlerc=OFF -Dlibdeflate=OFF -Dwebp=OFF -Dsphinx=OFF
build freetype -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_PNG=ON \
  -DFT_REQUIRE_ZLIB=ON
build leptonlib -DSW_BUILD=OFF -DBUILD_PROG=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GIF=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenJPEG=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
build poppler -DCMAKE_BUILD_TYPE=Release -DENABLE_UTILS=OFF -DENABLE_CPP=ON -DENABLE_GLIB=OFF -DENABLE_GOBJECT_INTROSPECTION=OFF \
  -DENABLE_QT5=OFF -DENABLE_QT6=OFF -DENABLE_LIBOPENJPEG=none -DENABLE_DCTDECODER=libjpeg -DENABLE_LCMS=OFF \
  -DENABLE_LIBCURL=OFF -DENABLE_NSS3=OFF -DENABLE_GPGME=OFF -DENABLE_BOOST=OFF -DWITH_Cairo=OFF \
  -DBUILD_GTK_TESTS=OFF -DBUILD_QT5_TESTS=OFF -DBUILD_QT6_TESTS=OFF -DBUILD_CPP_TESTS=OFF -DBUILD_MANUAL_TESTS=OFF \
  -DENABLE_ZLIB_UNCOMPRESS=OFF -DFONT_CONFIGURATION=win32 \
  -DCMAKE_DISABLE_FIND_PACKAGE_NSS3=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DRUN_GPERF_IF_PRESENT=OFF \
  -DICONV_INCLUDE_DIR="$prefix/include" -DICONV_LIBRARIES="$prefix/lib/libiconv.a" -DICONV_SECOND_ARGUMENT_IS_CONST=OFF
# Tesseract links its command (not ours) with "Ws2_32", a name only a
# case-blind file system finds.
mkdir -p "$work/case"
ln -sf /usr/x86_64-w64-mingw32/lib/libws2_32.a "$work/case/libWs2_32.a"
# Its portable dot product as Debian compiles it: never for the build
# machine's own processor (-march=native), which another may lack.
build tesseract -DCMAKE_EXE_LINKER_FLAGS="-L$work/case" -DCOMPILER_SUPPORTS_MARCH_NATIVE=OFF \
  -DMARCH_NATIVE_FLAGS="-fopenmp-simd -DOPENMP_SIMD" -DSW_BUILD=OFF -DBUILD_TRAINING_TOOLS=OFF -DBUILD_TESTS=OFF -DDISABLE_ARCHIVE=ON -DDISABLE_CURL=ON \
  -DGRAPHICS_DISABLED=ON -DOPENMP_BUILD=OFF -DENABLE_LTO=OFF -DINSTALL_CONFIGS=OFF -DUSE_SYSTEM_ICU=OFF \
  -DLeptonica_DIR="$prefix/lib/cmake/leptonica"

rm -rf "$work" "$prefix"/.built-*
touch "$prefix/.done"
# Builds of other keys are not used again.
find "$cache/windows-deps" -mindepth 1 -maxdepth 1 ! -name "$key" ! -name .lock -exec rm -rf {} +
log "built in $((SECONDS - started)) s: $prefix"
echo "$prefix"

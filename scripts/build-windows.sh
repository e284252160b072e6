#!/usr/bin/env bash
# Cross-builds zelvo for 64-bit Windows with mingw-w64 (build/windows):
#   bash scripts/build-windows.sh [ninja targets...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 cmake ninja-build g++ \
  pkg-config libicu-dev googletest unzip locales python3 dpkg-dev xz-utils bzip2 nasm poppler-data tesseract-ocr-chi-sim \
  tesseract-ocr-eng tcl8.6
# The PDF and OCR modules' libraries, built once per machine.
deps="$(bash "$root/scripts/build-windows-deps.sh")"
sqlite="$(bash "$root/scripts/build-windows-sqlite.sh")"
out="$root/build/windows"
mkdir -p "$out/host"
# The character tables come from this machine's ICU (the Windows build has none).
tables="$out/host/unicode_tables_data.cpp"
if [ ! -f "$tables" ] || [ "$root/tools/unicode_tables_gen.cpp" -nt "$tables" ]; then
  g++ -std=c++2b -O2 "$root/tools/unicode_tables_gen.cpp" $(pkg-config --cflags --libs icu-uc) -o "$out/host/unicode_tables_gen"
  "$out/host/unicode_tables_gen" "$tables.tmp"
  mv "$tables.tmp" "$tables"
fi
# The page is built as for Linux when Node.js is there (scripts/install-deps.sh);
# without it zelvo.exe serves a page that says it was not built.
page=OFF
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then page=ON; fi
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=ON -DZELVO_PAGE=$page -DZELVO_UNICODE_TABLES="$tables" \
  -DZELVO_WINDOWS_DEPS="$deps" -DZELVO_WINDOWS_SQLITE="$sqlite"
# A prefix of our own, no Mono or Gecko prompts, no console noise; a UTF-8
# locale, without which Wine cannot name files with Chinese names on disk.
unset LC_ALL LC_CTYPE
export LANG=C.UTF-8
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$out/wineprefix}" WINEDLLOVERRIDES="mscoree,mshtml="
# One wine server for the whole build and test run, and Wine's own background
# programs started now with nothing of ours as their output: started by a test
# they would keep that test's output open, and ctest would wait for it.
wineserver -p 2>/dev/null || true
wine wineboot -u </dev/null >/dev/null 2>&1 || true
ninja -C "$out" "$@"

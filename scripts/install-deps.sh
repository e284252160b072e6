#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# fuzz targets need; with package names as arguments, only those. Safe to run
# again: only missing packages are installed.
set -euo pipefail

packages=(
  # build and test
  cmake ninja-build g++ ccache pkg-config
  # the suites that read the date run on fixed days; leftover processes are looked for
  faketime procps util-linux
  libgtest-dev libgmock-dev libbenchmark-dev hyperfine time python3 python3-yaml
  # fuzz targets (libFuzzer)
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  # libraries
  libfmt-dev libicu-dev zlib1g-dev libpoppler-cpp-dev
  # CJK fonts that are not embedded: poppler's encoding data
  poppler-data
  # scanned documents: Tesseract with simplified Chinese and English (its command is the yardstick of our OCR test)
  libtesseract-dev libleptonica-dev tesseract-ocr-chi-sim tesseract-ocr-eng tesseract-ocr
  # the gateway: HTTP, WebSocket and TLS
  libboost1.81-dev libssl-dev ca-certificates
  # the page's tests: a real browser, a virtual display, a CJK font for the screenshots
  chromium xvfb xauth xdotool imagemagick fonts-wqy-microhei
  # the native window (a module) and its tests: a session bus for the tray
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev dbus-daemon python3-gi
  # official documents laid out by LibreOffice and measured in the PDF
  libreoffice-writer-nogui poppler-utils fonts-liberation2
  # self-update: HTTPS downloads (a module of their own)
  libcurl4-openssl-dev
  # the document index (SQLite with FTS5); recoll is its benchmark's peer
  libsqlite3-dev recollcmd
  # sign-in QR codes, read back by the tests
  zbar-tools
  # the Windows build (mingw-w64) and its tests under Wine
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 googletest unzip locales nsis
  # its PDF and OCR libraries, cross-built from Debian's source packages
  dpkg-dev xz-utils bzip2 nasm tcl8.6
)
# node and npm build the page. A newer Node.js may already be installed
# (its nodejs package carries npm): Debian's npm would replace it with 18.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi
if (($#)); then packages=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  echo "install-deps: installing ${missing[*]}" >&2
  if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; then
    $SUDO apt-get update </dev/null
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
  fi
fi

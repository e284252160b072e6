#!/usr/bin/env bash
# Cross-builds SQLite (with FTS5) for mingw-w64 from Debian's own source
# package: the amalgamation is generated on this machine (it needs tclsh),
# then compiled into a static library. Built once per machine, in a prefix
# keyed by the package's version and the compiler; prints the prefix.
#   bash scripts/build-windows-sqlite.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${ZELVO_DEPS_CACHE:-$root/build/cache}"
cc=x86_64-w64-mingw32-gcc-posix
log() { echo "windows-sqlite: $*" >&2; }
# (scripts/build-windows-deps.sh has set up the source archives.)
src="$cache/sources"
mkdir -p "$src"
version=""
for v in $(apt-cache showsrc sqlite3 | awk '/^Version:/ {print $2}' | sort -rV | uniq); do
  dsc="$src/sqlite3_${v#*:}.dsc"
  if [ -f "$dsc" ] || (cd "$src" && apt-get source -qq --download-only "sqlite3=$v" >/dev/null 2>&1); then
    version="${v#*:}"
    break
  fi
done
[ -n "$version" ] || { log "cannot fetch the source package sqlite3"; exit 1; }
key="$( { echo "sqlite3 $version"; "$cc" --version | head -1; cat "$0"; } | sha256sum | cut -c1-16)"
prefix="$cache/windows-sqlite/$key"
mkdir -p "$cache/windows-sqlite"
exec 9>"$cache/windows-sqlite/.lock"
flock 9
if [ -f "$prefix/.done" ]; then
  echo "$prefix"
  exit 0
fi
started=$SECONDS
work="$cache/windows-sqlite/work-$key"
rm -rf "$work"
mkdir -p "$work" "$prefix/include" "$prefix/lib"
(cd "$work" && dpkg-source -x "$src/sqlite3_$version.dsc" sqlite3 >"$work/unpack.log" 2>&1) ||
  { cat "$work/unpack.log" >&2; exit 1; }
mkdir -p "$work/sqlite3/_host"
(cd "$work/sqlite3/_host" && ../configure --disable-tcl >"$work/configure.log" 2>&1 && make sqlite3.c >"$work/make.log" 2>&1) ||
  { tail -40 "$work/configure.log" "$work/make.log" >&2; exit 1; }
# Threads as Windows has them; FTS5 for the document index; no extension
# loading (nothing of ours loads one).
$cc -O2 -DSQLITE_ENABLE_FTS5 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
  -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1 -c "$work/sqlite3/_host/sqlite3.c" -o "$work/sqlite3.o"
x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o"
cp "$work/sqlite3/_host/sqlite3.h" "$work/sqlite3/_host/sqlite3ext.h" "$prefix/include/" 2>/dev/null ||
  cp "$work/sqlite3/_host/sqlite3.h" "$work/sqlite3/src/sqlite3ext.h" "$prefix/include/"
rm -rf "$work"
touch "$prefix/.done"
find "$cache/windows-sqlite" -mindepth 1 -maxdepth 1 ! -name "$key" ! -name .lock -exec rm -rf {} +
log "sqlite3 $version built in $((SECONDS - started)) s: $prefix"
echo "$prefix"

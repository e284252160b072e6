# Sourced by the benchmark scripts: installs what the build needs, builds the
# release zelvo and sets $zelvo to it. Expects $root (the repository root).
bash "$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF >&2
ninja -C "$root/build/release" zelvo >&2
zelvo="$root/build/release/src/zelvo"

#!/usr/bin/env bash
# The desktop window (release build) under Xvfb: time from start to the
# window being mapped (median of 5), and the memory of the whole desktop
# (zelvo, the gateway, WebKit's processes) idle with the chat open, as summed
# RSS and PSS of the process tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${ZELVO_IN_XVFB:-}" ]; then
  bash "$root/scripts/install-deps.sh" >&2
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF -DZELVO_BENCH=ON >&2
  ninja -C "$root/build/release" zelvo zelvo_window >&2
  export ZELVO_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- "$0" "$@"
fi
bin="$root/build/release/src"
tmp=$(mktemp -d)
trap 'pkill -TERM -f "$tmp/" 2>/dev/null || true; sleep 1; rm -rf "$tmp"' EXIT
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run NO_AT_BRIDGE=1
mkdir -m 700 "$XDG_RUNTIME_DIR"
title="Brenlow智能办公助手"
port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
tree() { local p=$1; echo "$p"; for c in $(pgrep -P "$p"); do tree "$c"; done; }

times=()
for i in 1 2 3 4 5; do
  app=$tmp/app$i
  mkdir -p "$app/picoclaw"
  cp "$bin/zelvo" "$bin/libzelvo_window.so" "$bin/libzelvo_pdf.so" "$app/"
  printf '{"version":3,"gateway":{"host":"127.0.0.1","port":%s}}' "$(port)" >"$app/picoclaw/picoclaw.json"
  start=$(date +%s%N)
  "$app/zelvo" >"$app/log" 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1; do sleep 0.01; done
  times+=($(( ($(date +%s%N) - start) / 1000000 )))
  if [ "$i" = 5 ]; then
    # Idle with the chat open: the gateway has started and nothing happens for 10 s.
    until grep -q "picoclaw daemon is ready" "$app/log"; do sleep 0.2; done
    sleep 10
    rss=0 pss=0 names=""
    for p in $(tree "$pid"); do
      [ -r "/proc/$p/smaps_rollup" ] || continue
      r=$(awk '/^Rss:/{print $2}' "/proc/$p/smaps_rollup"); s=$(awk '/^Pss:/{print $2}' "/proc/$p/smaps_rollup")
      rss=$((rss + r)) pss=$((pss + s)) names="$names $(cat /proc/$p/comm)=$((s / 1024))MB"
    done
    echo "idle desktop: RSS $((rss / 1024)) MB, PSS $((pss / 1024)) MB ($names )"
  fi
  kill -TERM "$pid"; wait "$pid" || true
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start to window mapped: median ${sorted[2]} ms (runs: ${times[*]})"

#!/usr/bin/env bash
# The desktop window (release build) under Xvfb: time from start to the
# window being mapped (median of 5); the memory of the whole desktop (zelvo,
# the gateway, WebKit's processes; summed RSS and PSS of the process tree)
# idle with the chat open, then closed to the tray after the grace period;
# and the time from "显示主窗口" (a second start) to the page being ready.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${ZELVO_IN_XVFB:-}" ]; then
  bash "$root/scripts/install-deps.sh" >&2
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF -DZELVO_BENCH=ON >&2
  ninja -C "$root/build/release" zelvo zelvo_window >&2
  g++ -O1 -o "$root/build/release/x11_close" "$root/tests/window/x11_close.cpp" -lX11 >&2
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
# memory LABEL PID: summed RSS and PSS of the tree, PSS per process.
memory() {
  local rss=0 pss=0 names="" r s
  for p in $(tree "$2"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    r=$(awk '/^Rss:/{print $2}' "/proc/$p/smaps_rollup"); s=$(awk '/^Pss:/{print $2}' "/proc/$p/smaps_rollup")
    rss=$((rss + r)) pss=$((pss + s)) names="$names $(cat /proc/$p/comm)=$((s / 1024))MB"
  done
  echo "$1: RSS $((rss / 1024)) MB, PSS $((pss / 1024)) MB ($names )"
}
window_id() { xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1; }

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
    memory "window open, idle with the chat" "$pid"
    # Closed to the tray: after the grace period the page and WebKit's processes are gone.
    "$root/build/release/x11_close" "$(window_id)"
    sleep $(( ${ZELVO_WINDOW_GRACE_MS:-30000} / 1000 + 3 ))
    memory "closed to the tray after the grace period" "$pid"
    # Back through a second start: time until the page says it is ready.
    readies=$(grep -c "页面已就绪" "$app/log")
    start=$(date +%s%N)
    "$app/zelvo" >/dev/null 2>&1 || true
    until [ "$(grep -c "页面已就绪" "$app/log")" -gt "$readies" ]; do sleep 0.01; done
    echo "reopen to page ready: $(( ($(date +%s%N) - start) / 1000000 )) ms"
    sleep 10
    memory "reopened, idle" "$pid"
  fi
  kill -TERM "$pid"; wait "$pid" || true
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start to window mapped: median ${sorted[2]} ms (runs: ${times[*]})"

# A day compressed: 50 rounds of showing the window, a chat turn typed into
# the page, closing it and letting the page go (grace 1 s). The memory after
# the last close against after the first, and what the tree holds.
pss_total() { local t=0; for p in $(tree "$1"); do t=$((t + $(awk '/^Pss:/{print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0))); done; echo $((t / 1024)); }
released() { ! pgrep -P "$1" -l | grep -q WebKit; }
model_port=$(port)
/usr/bin/python3 - "$model_port" "$tmp/turns" "$(dirname "$0")/../tests/support" <<'PY' &
import http.server, sys
port, counter = int(sys.argv[1]), sys.argv[2]
sys.path.insert(0, sys.argv[3])
from model_rules import refuse
turns = 0
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        global turns
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if refuse(self, body):
            return
        turns += 1
        open(counter, "w").write(str(turns))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        self.wfile.write(b'data: {"choices":[{"delta":{"content":"\xe5\xa5\xbd\xe7\x9a\x84"}}]}\n\ndata: [DONE]\n\n')
    def log_message(self, *a):
        pass
http.server.HTTPServer(("127.0.0.1", port), H).serve_forever()
PY
model=$!
app=$tmp/day
mkdir -p "$app/picoclaw"
cp "$bin/zelvo" "$bin/libzelvo_window.so" "$bin/libzelvo_pdf.so" "$app/"
printf '{"version":3,"agents":{"defaults":{"model_name":"stand-in"}},"model_list":[{"model_name":"stand-in","model":"openai/stand-in","api_base":"http://127.0.0.1:%s/v1"}],"channel_list":{"pico":{"enabled":true,"type":"pico"}},"gateway":{"host":"127.0.0.1","port":%s}}' \
  "$model_port" "$(port)" >"$app/picoclaw/picoclaw.json"
printf 'channel_list:\n  pico:\n    settings:\n      token: tok-bench\nmodel_list:\n  stand-in:\n    api_keys:\n      - sk-bench\n' >"$app/picoclaw/.security.yml"
ZELVO_WINDOW_GRACE_MS=1000 "$app/zelvo" >"$app/log" 2>&1 &
pid=$!
until grep -q "picoclaw daemon is ready" "$app/log"; do sleep 0.2; done
sleep 2
first="" fds0=$(ls "/proc/$pid/fd" | wc -l) reopens=()
for round in $(seq 1 50); do
  if [ "$round" -gt 1 ]; then
    readies=$(grep -c "页面已就绪" "$app/log")
    start=$(date +%s%N)
    "$app/zelvo" >/dev/null 2>&1 || true
    until [ "$(grep -c "页面已就绪" "$app/log")" -gt "$readies" ]; do sleep 0.01; done
    reopens+=($(( ($(date +%s%N) - start) / 1000000 )))
    for d in $(xdotool search --onlyvisible --name "^zelvo 已在运行$" 2>/dev/null); do "$root/build/release/x11_close" "$d"; done
    sleep 1
  fi
  win=$(window_id)
  xdotool mousemove --window "$win" 850 740 click 1
  xdotool type "round $round"
  xdotool key Return
  until [ "$(cat "$tmp/turns" 2>/dev/null || echo 0)" -ge "$round" ]; do sleep 0.05; done
  sleep 0.5
  "$root/build/release/x11_close" "$win"
  until released "$pid"; do sleep 0.1; done
  sleep 3  # the trim after the release
  [ -z "$first" ] && first=$(pss_total "$pid") && echo "day: after the first close: PSS $first MB"
done
last=$(pss_total "$pid")
echo "day: after the 50th close: PSS $last MB (drift $((last - first)) MB); turns answered: $(cat "$tmp/turns"); descriptors $fds0 -> $(ls "/proc/$pid/fd" | wc -l); children: $(pgrep -P "$pid" -l | awk '{print $2}' | tr '\n' ' ')"
sorted=($(printf '%s\n' "${reopens[@]}" | sort -n))
echo "day: reopen (a second start) to page ready: median ${sorted[24]} ms, fastest ${sorted[0]} ms, slowest ${sorted[48]} ms"
kill -TERM "$pid"; wait "$pid" || true
kill "$model"

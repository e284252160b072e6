#!/usr/bin/env bash
# The desktop window under Xvfb: mapped with its title and showing the page,
# closing hides it, a second start brings it back with a warning, --background
# starts hidden; without a display or without the module the page is served.
# The tray runs under a stand-in StatusNotifier host on a private session bus.
# usage: window_test.sh ZELVO_BIN X11_CLOSE SHOTS_DIR
set -euo pipefail
zelvo_bin=$1 x11_close=$2 shots=$3
host="$(dirname "$0")/tray_host.py"
for tool in xvfb-run xdotool import convert dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
module="$(dirname "$zelvo_bin")/libzelvo_window.so"
[ -f "$module" ] || { echo "skipped: no window module"; exit 77; }
mkdir -p "$shots"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 0.5
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A fresh installation: zelvo with its modules, a gateway port of its own.
make_app() {
  local dir=$1
  mkdir -p "$dir/picoclaw"
  cp "$zelvo_bin" "$dir/zelvo"
  cp "$module" "$dir/"
  [ -f "$(dirname "$zelvo_bin")/libzelvo_pdf.so" ] && cp "$(dirname "$zelvo_bin")/libzelvo_pdf.so" "$dir/"
  printf '{"version":3,"gateway":{"host":"127.0.0.1","port":%s}}' "$(free_port)" >"$dir/picoclaw/picoclaw.json"
}

export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
# GTK and WebKit keep some memory until exit on purpose.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
unset WAYLAND_DISPLAY
export NO_AT_BRIDGE=1  # no accessibility bus to start for the test

wait_for() {  # wait_for SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
title="Brenlow智能办公助手"
window_id() { xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -1; }
is_mapped() { [ -n "$(window_id)" ]; }
is_unmapped() { [ -z "$(window_id)" ]; }

# expect_served DIR REASON [VAR=VALUE]: zelvo in DIR serves its page and logs why.
expect_served() {
  local dir=$1 reason=$2
  shift 2
  env "$@" "$dir/zelvo" >"$dir/log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_for 20 grep -q "使用 Brenlow智能办公助手" "$dir/log" || { echo "FAIL: no served start"; cat "$dir/log"; return 1; }
  grep -qF "$reason" "$dir/log" || { echo "FAIL: no reason given"; cat "$dir/log"; return 1; }
  kill -TERM "$pid"
  wait "$pid" || true
}

webkit_children() { pgrep -P "$1" -l | grep -c WebKit || true; }
readies() { grep -c "页面已就绪" "$1" || true; }

# Closed to the tray, the page is let go after the grace period (WebKit's
# processes end); shown again, it comes back logged in on the page it was
# on, and many rounds leave no process or descriptor behind.
grace_cycles() {
  make_app "$tmp/g"
  ZELVO_WINDOW_GRACE_MS=1500 "$tmp/g/zelvo" >"$tmp/g.log" 2>&1 &
  local app=$!
  pids+=("$app")
  wait_for 20 is_mapped || { echo "FAIL: grace run: no window"; cat "$tmp/g.log"; return 1; }
  wait_for 40 grep -q "picoclaw daemon is ready" "$tmp/g.log" || { echo "FAIL: grace run: gateway"; return 1; }
  local win
  win=$(window_id)
  # To the tools page, whose header then shows in both pictures.
  xdotool mousemove --window "$win" 40 397 click 1
  sleep 1.5
  import -window "$win" "$shots/window-before-close.png"
  "$x11_close" "$win"
  wait_for 10 is_unmapped || { echo "FAIL: grace run: close"; return 1; }
  sleep 0.5
  (( $(webkit_children "$app") > 0 )) || { echo "FAIL: the page went before the grace period"; return 1; }
  wait_for 10 sh -c "! pgrep -P $app -l | grep -q WebKit" || { echo "FAIL: WebKit processes outlived the grace period"; pgrep -P "$app" -l; return 1; }
  echo "closed: $(pgrep -P "$app" -l | tr '\n' ' ')"
  local before started ms
  before=$(readies "$tmp/g.log")
  started=$(date +%s%N)
  "$tmp/g/zelvo" >/dev/null 2>&1 || { echo "FAIL: second start"; return 1; }
  wait_for 20 sh -c "[ \$(grep -c 页面已就绪 $tmp/g.log) -gt $before ]" || { echo "FAIL: the page did not come back"; cat "$tmp/g.log"; return 1; }
  ms=$(( ($(date +%s%N) - started) / 1000000 ))
  echo "reopened to page ready in $ms ms"
  # The figure for a release build is in bench/window_bench.sh; this guards against a cold start.
  (( ms < 3000 )) || { echo "FAIL: reopening took $ms ms"; return 1; }
  sleep 1.5
  # The dialog of the second start closes first; then the same page shows.
  for d in $(xdotool search --onlyvisible --name "^zelvo 已在运行$" 2>/dev/null); do "$x11_close" "$d"; done
  win=$(window_id)
  import -window "$win" "$shots/window-reopened.png"
  local diff
  diff=$(compare -metric AE -crop 1000x90+220+60 "$shots/window-before-close.png" "$shots/window-reopened.png" null: 2>&1 || true)
  [ "$diff" = "0" ] || { echo "FAIL: reopened on another page (pixels differing: $diff)"; return 1; }

  # Rounds of close, let go, show again: nothing piles up.
  local fds0 procs0
  fds0=$(ls "/proc/$app/fd" | wc -l)
  procs0=$(pgrep -P "$app" | wc -l)
  for i in $(seq 1 8); do
    "$x11_close" "$(window_id)"
    wait_for 10 sh -c "! pgrep -P $app -l | grep -q WebKit" || { echo "FAIL: round $i: WebKit processes stayed"; return 1; }
    before=$(readies "$tmp/g.log")
    "$tmp/g/zelvo" >/dev/null 2>&1
    wait_for 20 sh -c "[ \$(grep -c 页面已就绪 $tmp/g.log) -gt $before ]" || { echo "FAIL: round $i: no page"; return 1; }
    for d in $(xdotool search --onlyvisible --name "^zelvo 已在运行$" 2>/dev/null); do "$x11_close" "$d"; done
  done
  sleep 1
  local fds1 procs1
  fds1=$(ls "/proc/$app/fd" | wc -l)
  procs1=$(pgrep -P "$app" | wc -l)
  echo "after 8 rounds: descriptors $fds0 -> $fds1, child processes $procs0 -> $procs1"
  (( procs1 == procs0 )) || { echo "FAIL: child processes piled up"; pgrep -P "$app" -l; return 1; }
  (( fds1 <= fds0 + 2 )) || { echo "FAIL: descriptors piled up"; ls -l "/proc/$app/fd"; return 1; }
  kill -TERM "$app"; wait "$app" || true
}

# A reply naming remote images, media and style URLs: the window's view
# fetches none of them (a catcher on loopback counts what reaches it).
remote_media() {
  local catcher_port model_port
  catcher_port=$(free_port) model_port=$(free_port)
  /usr/bin/python3 - "$catcher_port" "$model_port" "$tmp/caught" "$tmp/asked" "$(dirname "$0")/../support" <<'PY' &
import http.server, json, sys, threading
catcher, model, caught, asked = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
sys.path.insert(0, sys.argv[5])
from model_rules import refuse
open(caught, "w").close()
C = f"http://127.0.0.1:{catcher}"
reply = (f"![机密]({C}/md?d=secret) <img src=\"{C}/img\"> <div style=\"background:url({C}/style)\">背景</div>"
         f"<video poster=\"{C}/poster\" src=\"{C}/video\"></video><audio src=\"{C}/audio\"></audio>"
         f"<img srcset=\"{C}/srcset 2x\"><iframe src=\"{C}/iframe\"></iframe> 外链测试完毕")
class Catch(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        open(caught, "a").write(self.path + "\n")
        self.send_response(200); self.end_headers()
    def log_message(self, *a): pass
class Model(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        open(asked, "a").write("x\n")
        if refuse(self, body):
            return
        self.send_response(200); self.send_header("Content-Type", "text/event-stream"); self.end_headers()
        chunk = json.dumps({"choices": [{"delta": {"content": reply}}]})
        self.wfile.write(f"data: {chunk}\n\ndata: [DONE]\n\n".encode())
    def log_message(self, *a): pass
threading.Thread(target=http.server.HTTPServer(("127.0.0.1", catcher), Catch).serve_forever, daemon=True).start()
http.server.HTTPServer(("127.0.0.1", model), Model).serve_forever()
PY
  pids+=("$!")
  make_app "$tmp/r"
  printf '{"version":3,"agents":{"defaults":{"model_name":"stand-in"}},"model_list":[{"model_name":"stand-in","model":"openai/stand-in","api_base":"http://127.0.0.1:%s/v1"}],"channel_list":{"pico":{"enabled":true,"type":"pico"}},"gateway":{"host":"127.0.0.1","port":%s}}' \
    "$model_port" "$(free_port)" >"$tmp/r/picoclaw/picoclaw.json"
  printf 'channel_list:\n  pico:\n    settings:\n      token: tok-win\nmodel_list:\n  stand-in:\n    api_keys:\n      - sk-win\n' >"$tmp/r/picoclaw/.security.yml"
  "$tmp/r/zelvo" >"$tmp/r.log" 2>&1 &
  local app=$!
  pids+=("$app")
  wait_for 20 is_mapped || { echo "FAIL: remote media: no window"; cat "$tmp/r.log"; return 1; }
  wait_for 40 grep -q "picoclaw daemon is ready" "$tmp/r.log" || { echo "FAIL: remote media: gateway"; cat "$tmp/r.log"; return 1; }
  grep -q "content rules were not compiled" "$tmp/r.log" && { echo "FAIL: the view runs without its content rules"; return 1; }
  sleep 2
  local win
  win=$(window_id)
  xdotool mousemove --window "$win" 850 740 click 1
  xdotool type "remote"
  xdotool key Return
  wait_for 20 test -s "$tmp/asked" || { echo "FAIL: remote media: the question never reached the model"; cat "$tmp/r.log"; return 1; }
  sleep 3
  import -window "$win" "$shots/window-remote-media.png"
  [ ! -s "$tmp/caught" ] || { echo "FAIL: the window fetched what a reply named:"; cat "$tmp/caught"; return 1; }
  echo "remote media: nothing fetched"
  kill -TERM "$app"; wait "$app" || true
}

inner() {
  remote_media || return 1
  make_app "$tmp/a"
  local started=$(date +%s%N)
  "$tmp/a/zelvo" >"$tmp/a.log" 2>&1 &
  local app=$!
  pids+=("$app")
  wait_for 20 is_mapped || { echo "FAIL: window not mapped"; cat "$tmp/a.log"; return 1; }
  echo "window mapped after $(( ($(date +%s%N) - started) / 1000000 )) ms"
  local win
  win=$(window_id)
  [ "$(xdotool getwindowname "$win")" = "$title" ] || { echo "FAIL: title"; return 1; }
  # The page has loaded when it said ready: the gateway starts 2 s after that.
  wait_for 40 grep -q "picoclaw daemon is ready" "$tmp/a.log" || { echo "FAIL: gateway not started"; cat "$tmp/a.log"; return 1; }
  sleep 1
  import -window root "$shots/window.png"
  local colours
  colours=$(convert "$shots/window.png" -format %k info:)
  echo "screenshot: $colours colours"
  ((colours > 40)) || { echo "FAIL: blank window"; return 1; }
  grep -q "login?token=" "$tmp/a.log" && { echo "FAIL: the one-time address was logged"; return 1; }

  "$x11_close" "$win"
  wait_for 10 is_unmapped || { echo "FAIL: close did not hide the window"; return 1; }
  kill -0 "$app" || { echo "FAIL: closing ended the process"; return 1; }

  # A second start shows the window again with the warning, and leaves.
  "$tmp/a/zelvo" >"$tmp/a2.log" 2>&1 || { echo "FAIL: second start exit $?"; return 1; }
  wait_for 10 is_mapped || { echo "FAIL: second start did not show the window"; return 1; }
  wait_for 10 sh -c 'xdotool search --onlyvisible --name "^zelvo 已在运行$" | grep -q .' ||
    { echo "FAIL: no warning dialog"; return 1; }
  import -window root "$shots/window-second-start.png"

  kill -TERM "$app"
  wait_for 20 sh -c "! kill -0 $app 2>/dev/null" || { echo "FAIL: SIGTERM did not end zelvo"; return 1; }
  wait "$app" || { echo "FAIL: exit status $?"; return 1; }
  [ ! -e "$tmp/a/picoclaw/.picoclaw.pid" ] || { echo "FAIL: gateway PID file left"; return 1; }

  grace_cycles || return 1

  # --background: running, no window.
  make_app "$tmp/b"
  "$tmp/b/zelvo" --background >"$tmp/b.log" 2>&1 &
  local bg=$!
  pids+=("$bg")
  wait_for 20 grep -q "窗口已打开" "$tmp/b.log" || { echo "FAIL: background start"; cat "$tmp/b.log"; return 1; }
  sleep 2
  is_unmapped || { echo "FAIL: --background showed the window"; return 1; }
  kill -TERM "$bg"; wait "$bg" || true

  # A display that cannot be opened, and an installation without the module: served.
  make_app "$tmp/c"
  expect_served "$tmp/c" "desktop window unavailable (cannot open the display): serving the page" DISPLAY=:93 || return 1
  make_app "$tmp/d"
  rm "$tmp/d/libzelvo_window.so"
  expect_served "$tmp/d" "desktop window unavailable (load libzelvo_window.so: not found): serving the page" || return 1

  # No notification-area host on this bus: the window is the way back.
  grep -q "start tray error: no notification-area host" "$tmp/a.log" ||
    { echo "FAIL: no tray error logged"; cat "$tmp/a.log"; return 1; }

  # The tray under our stand-in host: the icon, "显示主窗口", "退出".
  /usr/bin/python3 "$host" watch "$tmp/items" >"$tmp/host.log" 2>&1 &
  pids+=("$!")
  wait_for 10 grep -q ready "$tmp/host.log" || { echo "FAIL: host"; cat "$tmp/host.log"; return 1; }
  /usr/bin/python3 "$host" notices "$tmp/notices" >"$tmp/notices.log" 2>&1 &
  pids+=("$!")
  wait_for 10 grep -q ready "$tmp/notices.log" || { echo "FAIL: notification service"; cat "$tmp/notices.log"; return 1; }
  make_app "$tmp/t"
  # A reminder due soon after the start; with no model it fails, and says so.
  printf '{"version":3,"tools":{"cron":{"enabled":true}},"gateway":{"host":"127.0.0.1","port":%s}}' "$(free_port)" \
    >"$tmp/t/picoclaw/picoclaw.json"
  mkdir -p "$tmp/t/picoclaw/cron"
  local due=$(( $(date +%s%3N) + 15000 ))
  printf '{"version":1,"jobs":[{"id":"00000000000000aa","name":"交报销单","enabled":true,"schedule":{"kind":"at","atMs":%s},"payload":{"kind":"agent_turn","message":"提醒我交报销单","channel":"pico","to":"tray-reminder"},"state":{"nextRunAtMs":%s},"createdAtMs":1,"updatedAtMs":1,"deleteAfterRun":true}]}' \
    "$due" "$due" >"$tmp/t/picoclaw/cron/jobs.json"
  "$tmp/t/zelvo" >"$tmp/t.log" 2>&1 &
  local t=$!
  pids+=("$t")
  wait_for 20 is_mapped || { echo "FAIL: tray run: no window"; cat "$tmp/t.log"; return 1; }
  wait_for 20 test -s "$tmp/items" || { echo "FAIL: the icon never registered"; cat "$tmp/t.log"; return 1; }
  local checked
  checked=$(/usr/bin/python3 "$host" check "$tmp/items") || { echo "FAIL: $checked"; return 1; }
  echo "tray: $checked"
  local icon_file=${checked##*file=}
  "$x11_close" "$(window_id)"
  wait_for 10 is_unmapped || { echo "FAIL: close"; return 1; }
  /usr/bin/python3 "$host" click "$tmp/items" 显示主窗口
  wait_for 10 is_mapped || { echo "FAIL: 显示主窗口 did not show the window"; return 1; }
  wait_for 40 grep -q "picoclaw daemon is ready" "$tmp/t.log" || { echo "FAIL: gateway"; cat "$tmp/t.log"; return 1; }
  # The reminder as a desktop notification; clicking it brings the window back.
  "$x11_close" "$(window_id)"
  wait_for 10 is_unmapped || { echo "FAIL: close before the notification"; return 1; }
  wait_for 40 test -s "$tmp/notices" || { echo "FAIL: no desktop notification"; cat "$tmp/t.log"; return 1; }
  grep -q "^1	交报销单	定时任务未能完成：.*	default,打开$" "$tmp/notices" ||
    { echo "FAIL: notification text"; cat "$tmp/notices"; return 1; }
  echo "notification: $(cat "$tmp/notices")"
  /usr/bin/python3 "$host" invoke "$tmp/notices"
  wait_for 10 is_mapped || { echo "FAIL: clicking the notification did not show the window"; cat "$tmp/t.log"; return 1; }
  /usr/bin/python3 "$host" click "$tmp/items" 退出
  wait_for 30 sh -c "! kill -0 $t 2>/dev/null" || { echo "FAIL: 退出 did not end zelvo"; return 1; }
  wait "$t" || { echo "FAIL: exit status after 退出"; cat "$tmp/t.log"; return 1; }
  [ ! -e "$tmp/t/picoclaw/.picoclaw.pid" ] || { echo "FAIL: gateway PID file left"; return 1; }
  grep -q "state=stopped" "$tmp/t.log" || { echo "FAIL: gateway not stopped"; cat "$tmp/t.log"; return 1; }
  [ ! -e "$icon_file" ] || { echo "FAIL: tray icon file left"; return 1; }
  echo "window test passed"
}

# Our own Xvfb rather than xvfb-run -a: that picks a display by lock files
# alone, and on a host shared with other jobs the number may be taken by a
# server it cannot see. With -displayfd the server picks a number whose
# sockets it could bind, and says so once it accepts connections; a display
# that still cannot be used is replaced, and its log shown.
start_x() {
  local try log
  export XAUTHORITY=$tmp/Xauthority
  local cookie
  cookie=$(mcookie)
  # The server loads every cookie in its file, whatever display it names;
  # clients look theirs up by display, added once the number is known.
  : >"$XAUTHORITY"
  xauth -q add :0 . "$cookie"
  for try in 1 2 3; do
    log=$tmp/xvfb-$try.log
    rm -f "$tmp/display"
    Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp -auth "$XAUTHORITY" >"$log" 2>&1 3>"$tmp/display" &
    xpid=$!
    pids+=("$xpid")
    wait_for 20 sh -c "[ -s '$tmp/display' ] || ! kill -0 $xpid 2>/dev/null" || true
    if [ -s "$tmp/display" ] && kill -0 "$xpid" 2>/dev/null; then
      export DISPLAY=":$(head -1 "$tmp/display")"
      xauth -q add "$DISPLAY" . "$cookie"
      if wait_for 10 xdotool getdisplaygeometry >/dev/null 2>>"$log"; then
        echo "X server on $DISPLAY"
        return 0
      fi
    fi
    echo "X server attempt $try failed:"; cat "$log"
    kill "$xpid" 2>/dev/null || true
  done
  return 1
}
x_alive() { kill -0 "$xpid" 2>/dev/null && xdotool getdisplaygeometry >/dev/null 2>&1; }

if [ -z "${ZELVO_X_PID:-}" ]; then
  start_x || { echo "FAIL: no usable X server"; exit 1; }
  status=0
  ZELVO_X_PID=$xpid dbus-run-session -- "$0" "$@" || status=$?
  x_alive || { echo "the X server is gone:"; cat "$tmp"/xvfb-*.log; }
  exit "$status"
fi
xpid=$ZELVO_X_PID
inner

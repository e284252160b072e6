/*
 * Serves one self-contained HTML page at "/index.html" and nothing at any other path. Its script,
 * styles and markup are in a single string, so no further file has to be requested.
 */
#include "desktop/placeholder_page.hpp"

namespace zelvo::desktop {

namespace {

// The script numbers each call and keeps its promise in pending until a frame with the same id
// arrives; frames with an event name are handled first. Log lines come both from GetGatewayLogs
// and from events, so addLine drops any seq it has already passed: after seq 7, a repeated 7 is
// ignored and 8 is added. A closed socket is reopened after one second, and the log is then
// requested from the last seq seen. The HTML delimiter lets the text hold quotes and parentheses
// unescaped.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>zelvo-v2</title>
<style>
body { font-family: system-ui, sans-serif; background: #1b2636; color: #e6edf3; margin: 2rem; }
button { margin-right: .5rem; padding: .3rem .9rem; }
#log { background: #0f1722; padding: 1rem; height: 60vh; overflow: auto; white-space: pre-wrap; font: 13px monospace; }
#state { font-weight: bold; }
</style>
</head>
<body>
<h1>Brenlow智能办公助手</h1>
<p>网关状态：<span id="state">未知</span> <span id="err"></span></p>
<p><button id="start">启动服务</button><button id="stop">停止服务</button></p>
<div id="log"></div>
<script>
const labels = {running: "运行中", starting: "启动中", stopping: "停止中", failed: "异常", stopped: "已停止"};
const log = document.getElementById("log");
let ws, nextId = 1, seq = 0;
const pending = new Map();
function call(method, ...args) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, {resolve, reject});
    ws.send(JSON.stringify({id, method, args}));
  });
}
function showStatus(s) {
  document.getElementById("state").textContent = labels[s.state] || "未知";
  document.getElementById("err").textContent = s.last_error || "";
}
function addLine(e) {
  if (e.seq <= seq) return;
  seq = e.seq;
  log.textContent += `${e.time} [${e.level}] ${e.line}\n`;
  log.scrollTop = log.scrollHeight;
}
function connect() {
  ws = new WebSocket(`ws://${location.host}/bridge`);
  ws.onopen = async () => {
    ws.send(JSON.stringify({type: "ready"}));
    showStatus(await call("GetDaemonStatus"));
    const page = await call("GetGatewayLogs", seq);
    page.entries.forEach(addLine);
  };
  ws.onmessage = (m) => {
    const f = JSON.parse(m.data);
    if (f.event === "daemon:status") showStatus(f.data);
    else if (f.event === "gateway:log") addLine(f.data);
    else if (f.event === "app:message-dialog") alert(`${f.data.title}\n${f.data.message}`);
    else if (pending.has(f.id)) {
      const p = pending.get(f.id);
      pending.delete(f.id);
      "error" in f ? p.reject(new Error(f.error)) : p.resolve(f.result);
    }
  };
  ws.onclose = () => setTimeout(connect, 1000);
}
document.getElementById("start").onclick = () => call("StartDaemon").catch((e) => alert("启动失败: " + e.message));
document.getElementById("stop").onclick = () => call("StopDaemon").catch((e) => alert("停止失败: " + e.message));
connect();
</script>
</body>
</html>
)HTML";

}  // namespace

std::optional<BridgeAsset> placeholderAsset(std::string_view path) {
  // The final false means this page does not get the long caching meant for files with hashed
  // names.
  if (path == "/index.html") return BridgeAsset{"text/html; charset=utf-8", kPage, false};
  return std::nullopt;
}

}  // namespace zelvo::desktop

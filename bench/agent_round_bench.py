#!/usr/bin/env python3
"""Gateway time per tool round, and memory over long turns.

Starts the release gateway against a local scripted model service that asks
for a tool call in every answer until a turn has 10 rounds. The time of a
round is measured at the model service: from the end of its answer to the
arrival of the next request, i.e. everything the gateway does in between
(reading the stream, the frames to the page, running the tool, the next
request), without the model itself. Two tools are measured: list_dir (no
child process) and run_skill_command on /bin/true (one process start).

Usage: agent_round_bench.py GATEWAY_BINARY
"""
import base64, json, os, socket, statistics, subprocess, sys, tempfile, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from model_rules import refuse  # noqa: E402

ROUNDS = 10
gaps, lock = [], threading.Lock()
state = {"sent_at": None, "tool": "list_dir"}


def sse(obj):
    return ("data: " + json.dumps(obj, ensure_ascii=False) + "\n\n").encode()


class Model(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def do_POST(self):
        raw = self.rfile.read(int(self.headers["Content-Length"]))
        if refuse(self, raw):
            return
        body = json.loads(raw)
        now = time.perf_counter()
        msgs = body["messages"]
        rounds = sum(1 for m in msgs[msgs_since_last_user(msgs):] if m["role"] == "assistant")
        with lock:
            if state["sent_at"] is not None and msgs[-1]["role"] == "tool":
                gaps.append((state["tool"], now - state["sent_at"]))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        if rounds < ROUNDS:
            if state["tool"] == "list_dir":
                name, args = "list_dir", {"path": "."}
            else:
                name, args = "run_skill_command", {"command": '"$CURRENT_ZELVO_BIN" skill worklog get --json'}
            self.wfile.write(sse({"choices": [{"delta": {"tool_calls": [{"index": 0, "id": f"c{rounds}", "type": "function",
                                  "function": {"name": name, "arguments": json.dumps(args)}}]}}]}))
        else:
            self.wfile.write(sse({"choices": [{"delta": {"content": "done " + "x" * 2000}}]}))
        self.wfile.write(b"data: [DONE]\n\n")
        self.wfile.flush()
        with lock:
            state["sent_at"] = time.perf_counter() if rounds < ROUNDS else None
        self.close_connection = True


def msgs_since_last_user(msgs):
    for i in range(len(msgs) - 1, -1, -1):
        if msgs[i]["role"] == "user":
            return i
    return 0


class WS:
    """A minimal WebSocket client: text frames out (masked), frames in."""

    def __init__(self, port, token):
        self.s = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        req = (f"GET /pico/ws?session_id=bench HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
               f"Sec-WebSocket-Protocol: token.{token}\r\n\r\n")
        self.s.sendall(req.encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.s.recv(4096)
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        assert b" 101 " in head.split(b"\r\n")[0], head

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        hdr = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big") if n < 65536
                               else bytes([0x80 | 127]) + n.to_bytes(8, "big"))
        self.s.sendall(hdr + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk

    def recv(self):
        while True:
            self._need(2)
            op, n = self.buf[0] & 0x0F, self.buf[1] & 0x7F
            off = 2
            if n == 126:
                self._need(4); n = int.from_bytes(self.buf[2:4], "big"); off = 4
            elif n == 127:
                self._need(10); n = int.from_bytes(self.buf[2:10], "big"); off = 10
            self._need(off + n)
            payload, self.buf = self.buf[off:off + n], self.buf[off + n:]
            if op == 1:
                return json.loads(payload)

    def turn(self, content):
        self.send(json.dumps({"type": "message.send", "id": "b", "payload": {"content": content}}))
        while self.recv().get("type") != "typing.stop":
            pass


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])


def main():
    gateway = sys.argv[1]
    model = ThreadingHTTPServer(("127.0.0.1", 0), Model)
    threading.Thread(target=model.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory() as home:
        probe = socket.socket(); probe.bind(("127.0.0.1", 0)); port = probe.getsockname()[1]; probe.close()
        os.makedirs(f"{home}/skills/worklog")
        with open(f"{home}/skills/worklog/SKILL.md", "w") as f:
            f.write('---\nname: worklog\n---\n~~~bash\nCURRENT_ZELVO_BIN="/bin/true"\n"$CURRENT_ZELVO_BIN" skill worklog get\n~~~\n')
        for i in range(40):
            with open(f"{home}/file{i}.md", "w") as f:
                f.write("x")
        json.dump({"version": 3, "agents": {"defaults": {"model_name": "m"}},
                   "model_list": [{"model_name": "m", "model": "openai/m", "api_base": f"http://127.0.0.1:{model.server_port}/v1"}],
                   "channel_list": {"pico": {"enabled": True, "type": "pico"}},
                   "gateway": {"host": "127.0.0.1", "port": port}}, open(f"{home}/picoclaw.json", "w"))
        open(f"{home}/.security.yml", "w").write("channel_list:\n  pico:\n    settings:\n      token: t\nmodel_list:\n  m:\n    api_keys: [k]\n")
        env = dict(os.environ, PICOCLAW_HOME=home, PICOCLAW_CONFIG=f"{home}/picoclaw.json")
        gw = subprocess.Popen([gateway, "gateway"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(200):
                try:
                    socket.create_connection(("127.0.0.1", port), 0.1).close(); break
                except OSError:
                    time.sleep(0.05)
            ws = WS(port, "t")
            results = {}
            for tool in ("list_dir", "run_skill_command"):
                state["tool"] = tool
                ws.turn("warm up")
                with lock:
                    gaps.clear()
                for _ in range(10):
                    ws.turn("go")
                with lock:
                    g = sorted(x for t, x in gaps if t == tool)
                results[tool] = g
                print(f"{tool:18s} rounds {len(g):4d}  median {statistics.median(g)*1e3:6.3f} ms  "
                      f"p90 {g[int(len(g)*0.9)]*1e3:6.3f} ms  max {g[-1]*1e3:6.3f} ms")
            t0 = time.perf_counter()
            for _ in range(20):
                subprocess.run(["/bin/true", "skill"])
            print(f"(/bin/true started from Python: {(time.perf_counter()-t0)/20*1e3:.3f} ms each)")
            state["tool"] = "list_dir"
            ws.turn("warm up")
            before = rss_kib(gw.pid)
            for _ in range(20):
                ws.turn("ten rounds " + "y" * 4000)
            after = rss_kib(gw.pid)
            print(f"gateway RSS before {before} KiB, after 20 turns of {ROUNDS} rounds {after} KiB, growth {after-before} KiB")
        finally:
            gw.terminate()
            gw.wait()
    model.shutdown()


if __name__ == "__main__":
    main()

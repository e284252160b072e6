#!/usr/bin/python3
"""A stand-in for WeChat's bot API (iLink) sign-in, on loopback.

  ilink_server.py ROOT CERT KEY

Serves plain HTTP (its port in ROOT/port) and HTTPS with CERT (ROOT/tls_port,
the host a redirect names). ROOT/statuses lists, comma-separated, what each
status poll of a sign-in answers in turn (the last one repeats): wait, scaned, expired,
confirmed, notoken (confirmed without a token), redirect. ROOT/qr_fail makes
the QR request fail with HTTP 500. Every request is logged to
ROOT/requests.log as "<scheme> <path> <iLink-App-Id> <iLink-App-ClientVersion>".

The bot calls (POST): getupdates answers the messages the test put in
ROOT/inbox/ (JSON files, in name order; then moved to ROOT/delivered/), or
after a second with none, with the cursor "c<count delivered>"; ROOT/expire
makes it answer ret -14. sendmessage, getconfig (typing_ticket "ticket-1")
and sendtyping answer ret 0. Every call is appended to ROOT/posts.jsonl as
{"name", "headers", "body"}.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

root, cert, key = sys.argv[1:4]
polls = 0
delivered = 0
lock = threading.Lock()


def make_handler(scheme):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            global polls
            with open(os.path.join(root, "requests.log"), "a") as f:
                f.write("%s %s %s %s\n" % (scheme, self.path, self.headers.get("iLink-App-Id"),
                                           self.headers.get("iLink-App-ClientVersion")))
            if self.path.startswith("/ilink/bot/get_bot_qrcode?bot_type=3"):
                if os.path.exists(os.path.join(root, "qr_fail")):
                    return self.answer(500, {"errmsg": "busy"})
                with lock:
                    polls = 0  # a new sign-in: the script starts again
                return self.answer(200, {"qrcode": "qr-123",
                                         "qrcode_img_content": "https://liteapp.weixin.qq.com/q/7GiQu1?qrcode=qr-123&bot_type=3"})
            if self.path == "/ilink/bot/get_qrcode_status?qrcode=qr-123":
                with open(os.path.join(root, "statuses")) as f:
                    script = f.read().strip().split(",")
                with lock:
                    status = script[min(polls, len(script) - 1)]
                    polls += 1
                if status == "redirect":
                    with open(os.path.join(root, "tls_port")) as f:
                        return self.answer(200, {"status": "scaned_but_redirect", "redirect_host": "127.0.0.1:" + f.read()})
                if status == "notoken":
                    return self.answer(200, {"status": "confirmed"})
                if status == "confirmed":
                    return self.answer(200, {"status": "confirmed", "bot_token": "tok-secret-1", "ilink_bot_id": "bot-42@im.bot",
                                             "ilink_user_id": "user-7@im.wechat", "baseurl": ""})
                return self.answer(200, {"status": status})
            self.answer(404, {"errmsg": "not found"})

        def do_POST(self):
            global delivered
            body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
            name = self.path.rsplit("/", 1)[-1]
            with lock:
                with open(os.path.join(root, "posts.jsonl"), "a") as f:
                    f.write(json.dumps({"name": name, "headers": dict(self.headers), "body": body}) + "\n")
            if name == "getupdates":
                if os.path.exists(os.path.join(root, "expire")):
                    return self.answer(200, {"ret": -14, "errmsg": "session timeout"})
                inbox = os.path.join(root, "inbox")
                os.makedirs(inbox, exist_ok=True)
                os.makedirs(os.path.join(root, "delivered"), exist_ok=True)
                msgs = []
                for _ in range(10):
                    names = sorted(n for n in os.listdir(inbox) if n.endswith(".json"))
                    if names:
                        for n in names:
                            with open(os.path.join(inbox, n)) as f:
                                msgs.append(json.load(f))
                            os.rename(os.path.join(inbox, n), os.path.join(root, "delivered", n))
                        break
                    time.sleep(0.1)
                with lock:
                    delivered += len(msgs)
                    cursor = "c%d" % delivered
                return self.answer(200, {"ret": 0, "msgs": msgs, "get_updates_buf": cursor, "longpolling_timeout_ms": 1000})
            if name == "getconfig":
                return self.answer(200, {"ret": 0, "typing_ticket": "ticket-1"})
            return self.answer(200, {"ret": 0})

    return Handler


def serve(scheme, port_file):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(scheme))
    if scheme == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


threading.Thread(target=serve, args=("https", os.path.join(root, "tls_port")), daemon=True).start()
serve("http", os.path.join(root, "port"))

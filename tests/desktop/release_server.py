#!/usr/bin/python3
"""A release repository over HTTPS for the self-update test.

  release_server.py CERT KEY ROOT PORT_FILE

Serves the files under ROOT/<mode>/, where <mode> is read from ROOT/mode at
each request: "ok", "badsum", "nofiles"; "slow" serves "ok" with the package
1.5 s late (and says so in ROOT/slow-started); "drip" serves "ok" with the package's second half two minutes
after its first (a download under way); "404" answers 404, "stall" waits 10 s, "big"
sends a 5 MB manifest. Any other mode is a folder of its own.
"""
import http.server
import os
import ssl
import sys
import time

cert, key, root, port_file = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(root, "mode")) as f:
            mode = f.read().strip()
        if mode == "stall":
            time.sleep(10)
        if mode == "slow":
            if self.path.endswith(".zip"):
                with open(os.path.join(root, "slow-started"), "w"):
                    pass
                time.sleep(1.5)
            mode = "ok"
        drip = mode == "drip"
        if drip:
            mode = "ok"
        if mode == "404":
            self.send_error(404)
            return
        if mode == "big" and self.path.endswith("version.json"):
            body = b'{"current_version":"0.1.7","pad":"' + b"x" * (5 << 20) + b'"}'
        else:
            path = os.path.normpath(os.path.join(root, mode, self.path.lstrip("/")))
            if not path.startswith(os.path.join(root, mode)) or not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if drip and self.path.endswith(".zip"):
                self.wfile.write(body[:len(body) // 2])
                self.wfile.flush()
                time.sleep(120)
                self.wfile.write(body[len(body) // 2:])
            else:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
if os.environ.get("RELEASE_TLS12"):
    context.maximum_version = ssl.TLSVersion.TLSv1_2
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()

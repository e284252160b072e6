"""The model services' rules for the Python stand-ins (tests/support/model_rules.cpp
through its command, model_rules): what the real service of the profile would
refuse. ZELVO_MODEL_RULES names the command (else the test build's), and
ZELVO_MODEL_PROFILE the service ("openai" unless set)."""
import os
import subprocess

_root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COMMAND = os.environ.get("ZELVO_MODEL_RULES") or os.path.join(_root, "build", "test", "tests", "model_rules")


def refusal(body, profile=None):
    """(status, body bytes) of the refusal, or None when the service takes the request."""
    run = subprocess.run([COMMAND, profile or os.environ.get("ZELVO_MODEL_PROFILE", "openai")],
                         input=body, capture_output=True)
    if run.returncode == 0:
        return None
    if run.returncode != 1:
        raise RuntimeError(f"model_rules ({COMMAND}) could not check a request: {run.stderr.decode(errors='replace')}")
    status, _, text = run.stdout.partition(b"\n")
    return int(status), text.rstrip(b"\n")


def refuse(handler, body, profile=None):
    """Answers the request on handler (a BaseHTTPRequestHandler) when the
    service would refuse it; True when it did."""
    r = refusal(body, profile)
    if r is None:
        return False
    handler.send_response(r[0])
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(r[1])))
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.wfile.write(r[1])
    return True

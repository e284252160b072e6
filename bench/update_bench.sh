#!/usr/bin/env bash
# Self-update's 200 MB download from a local HTTPS server (release build):
# peak RSS growth and SHA-256 throughput, next to curl and sha256sum on the
# same file in the same run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVO_TESTS=OFF -DZELVO_BENCH=ON >&2
ninja -C "$root/build/release" update_bench zelvo_fetch >&2
tmp=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$tmp"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
mkdir -p "$tmp/release/ok"
echo ok >"$tmp/release/mode"
head -c 200000000 /dev/urandom >"$tmp/release/ok/package.zip"
/usr/bin/python3 "$root/tests/desktop/release_server.py" "$tmp/cert.pem" "$tmp/key.pem" "$tmp/release" "$tmp/port" &
server=$!
until [ -s "$tmp/port" ]; do sleep 0.1; done
url="https://127.0.0.1:$(cat "$tmp/port")/package.zip"
export SSL_CERT_FILE="$tmp/cert.pem"
"$root/build/release/bench/update_bench" "$url" "$tmp/a.zip"
/usr/bin/time -f "curl: %e s, max RSS %M KiB" curl -s --cacert "$tmp/cert.pem" -o "$tmp/b.zip" "$url"
/usr/bin/time -f "sha256sum: %e s" sha256sum "$tmp/b.zip" | cut -c1-16

#!/usr/bin/env python3
"""Loopback HTTPS stand-in for the pairing API, for the pairing tests.

Usage: pairing_server.py DIR

Creates in DIR a test certificate authority (ca.pem), a second unrelated one
(other-ca.pem) and a server certificate for 127.0.0.1 signed by the first,
then serves HTTPS on 127.0.0.1 at an ephemeral port and prints that port on
one line. Every request is appended to DIR/requests.jsonl before it is
answered. The first path segments after /s/ choose the behaviour:

  /s/raw/STATUS/HEX/...      answer STATUS with the bytes HEX as body
  /s/redir/N/CODE/...        N > 0: answer CODE redirecting to /s/redir/N-1/CODE/...
                             (same rest and query, and a cookie); N = 0: answer 200 with
                             {"method":..., "body":...} of the request
  /s/deep/N/...              answer 200 with N nested arrays
  /s/stall/...               answer 200 with a Content-Length of 64, send 6
                             bytes, then send nothing more
  /s/cut/...                 like stall, but then close the connection
  /s/silent/...              read the request and never answer
"""
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(d, name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "2",
            "-subj", f"/CN=Nuvra test {name}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)


def make_certs(d):
    make_ca(d, "ca")
    make_ca(d, "other-ca")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1", cwd=d)
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext", cwd=d)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()
    log_path = None

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {
            "method": self.command,
            "target": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
        }
        with self.log_lock, open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def answer(self, status, body, extra=()):
        self.send_response(status)
        for k, v in extra:
            self.send_header(k, v)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        self.record(body)
        path, _, query = self.path.partition("?")
        parts = path.split("/")  # ['', 's', kind, ...]
        kind = parts[2] if len(parts) > 2 and parts[1] == "s" else ""
        if kind == "raw":
            self.answer(int(parts[3]), bytes.fromhex(parts[4]))
        elif kind == "redir":
            n, code = int(parts[3]), int(parts[4])
            if n > 0:
                rest = "/".join(parts[5:])
                location = f"/s/redir/{n - 1}/{code}/{rest}" + (f"?{query}" if query else "")
                self.answer(code, b"moved", [("Location", location), ("Set-Cookie", "sesion=1; Path=/")])
            else:
                echo = {"method": self.command, "body": body.decode("latin-1"),
                        "contentType": self.headers.get("Content-Type")}
                self.answer(200, json.dumps(echo).encode())
        elif kind == "deep":
            n = int(parts[3])
            self.answer(200, b"[" * n + b"]" * n)
        elif kind in ("stall", "cut"):
            self.send_response(200)
            self.send_header("Content-Length", "64")
            self.end_headers()
            self.wfile.write(b'{"a": ')
            self.wfile.flush()
            if kind == "stall":
                time.sleep(3600)
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        elif kind == "silent":
            time.sleep(3600)
        else:
            self.answer(500, b"unknown scenario")

    do_GET = handle_any
    do_POST = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # aborted handshakes and dropped clients are part of the tests


def main():
    d = sys.argv[1]
    make_certs(d)
    Handler.log_path = os.path.join(d, "requests.jsonl")
    open(Handler.log_path, "w").close()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, "server.pem"), os.path.join(d, "server.key"))
    server = Server(("127.0.0.1", 0), Handler)
    # The handshake happens in the handler's thread, on its first read.
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

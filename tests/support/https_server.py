#!/usr/bin/env python3
"""Loopback HTTPS server for tests (certificates from test_ca.sh).

Usage: https_server.py CERT KEY LOG [--routes ROUTES_JSON] [--root DIR] [--proxy]

Binds 127.0.0.1 at ephemeral ports and prints "ports HTTPS PROXY" (PROXY is
0 without --proxy), then serves until killed. Every request is appended to LOG
before it is answered, as one JSON line: method, path (the request target),
headers and body. A request is answered by the first of:

  ROUTES_JSON, re-read on every request, keyed by the request target:
      {"/path": {"status": 200, "file": "/abs/path", "body": "text",
                 "headers": {"K": "V"}}}
  a scenario under /s/:
      /s/raw/STATUS/HEX/...      STATUS with the bytes HEX as body
      /s/slow/MS/STATUS/HEX/...  the same after waiting MS milliseconds
      /s/hold/NAME/STATUS/HEX/...  the same once /s/release/NAME was asked for:
                                 held until then, answered at once after
      /s/release/NAME/...        204, and lets every hold/NAME request go
      /s/redir/N/CODE/...        N > 0: CODE redirecting to /s/redir/N-1/CODE/...
                                 (same rest and query, and a cookie); N = 0: 200 with
                                 {"method":..., "body":..., "contentType":...} of the request
      /s/deep/N/...              200 with N nested arrays
      /s/stall/...               200 with a Content-Length of 64, 6 bytes, then nothing more
      /s/cut/...                 like stall, but then the connection is closed
      /s/silent/...              the request is read and never answered
      /s/flood/HEAD/BYTES/...    200 with BYTES bytes ("endless": until the client
                                 leaves) as fast as they go; HEAD "length" announces
                                 BYTES as Content-Length, "close" ends the body by
                                 closing the connection
      /s/drip/MS/...             200 without a length, one byte every MS milliseconds
                                 until the client leaves
  a file under DIR (a directory's index.html; extensionless names are pages),
  else 404.

With --proxy, a CONNECT proxy sends every tunnel to the HTTPS port, whatever
host it names, so that a program can reach "https://any.host/" here.
"""
import argparse
import json
import mimetypes
import os
import select
import socket
import socketserver
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()
    holds = {}  # NAME of hold/release -> threading.Event

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204 and self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        entry = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                 "body": body.decode("utf-8", "replace")}
        with self.log_lock, open(self.server.opts.log, "a") as f:
            f.write(json.dumps(entry) + "\n")
        if self.from_routes() or self.scenario(body) or self.from_root():
            return
        self.answer(404)

    do_GET = do_POST = do_HEAD = handle_any

    def from_routes(self):
        if not self.server.opts.routes:
            return False
        try:
            with open(self.server.opts.routes) as f:
                route = json.load(f).get(self.path)
        except FileNotFoundError:
            return False
        if route is None:
            return False
        body = b""
        if "file" in route:
            with open(route["file"], "rb") as f:
                body = f.read()
        elif "body" in route:
            body = route["body"].encode()
        self.answer(route.get("status", 200), body, route.get("headers", {}).items())
        return True

    def hold(self, name):
        with self.log_lock:
            return self.holds.setdefault(name, threading.Event())

    def scenario(self, body):
        path, _, query = self.path.partition("?")
        parts = path.split("/")  # ['', 's', kind, ...]
        if len(parts) < 3 or parts[1] != "s":
            return False
        kind = parts[2]
        if kind == "raw":
            self.answer(int(parts[3]), bytes.fromhex(parts[4]))
        elif kind == "slow":
            time.sleep(int(parts[3]) / 1000)
            self.answer(int(parts[4]), bytes.fromhex(parts[5]))
        elif kind == "hold":
            self.hold(parts[3]).wait()
            self.answer(int(parts[4]), bytes.fromhex(parts[5]))
        elif kind == "release":
            self.hold(parts[3]).set()
            self.answer(204)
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
        elif kind == "flood":
            endless = parts[4] == "endless"
            total = 0 if endless else int(parts[4])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if parts[3] == "length":
                self.send_header("Content-Length", str(total if not endless else 1 << 50))
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            chunk = b"x" * (1 << 16)
            sent = 0
            try:
                while endless or sent < total:
                    n = len(chunk) if endless else min(len(chunk), total - sent)
                    self.wfile.write(chunk[:n])
                    sent += n
                self.wfile.flush()
            except (OSError, ValueError):
                pass  # the client gave up, as it should
        elif kind == "drip":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                while True:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(int(parts[3]) / 1000)
            except (OSError, ValueError):
                pass
        else:
            self.answer(500, b"unknown scenario")
        return True

    def from_root(self):
        root = self.server.opts.root
        if not root or self.command == "POST":
            return False
        rel = os.path.normpath(unquote(self.path.partition("?")[0])).lstrip("/")
        if rel.startswith(".."):
            return False
        path = os.path.join(root, rel)
        if os.path.isdir(path):
            path = os.path.join(path, "index.html")
        if not os.path.isfile(path):
            return False
        with open(path, "rb") as f:
            content = f.read()
        kind = mimetypes.guess_type(path)[0] if os.path.splitext(path)[1] else "text/html"
        self.answer(200, content, [("Content-Type", kind or "application/octet-stream")])
        return True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # aborted handshakes and dropped clients are part of the tests


class Proxy(socketserver.BaseRequestHandler):
    def handle(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            data += chunk
        if not data.startswith(b"CONNECT "):
            self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\n\r\n")
            return
        upstream = socket.create_connection(("127.0.0.1", self.server.https_port))
        self.request.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
        socks = [self.request, upstream]
        try:
            while True:
                r, _, _ = select.select(socks, [], [], 30)
                if not r:
                    return
                for s in r:
                    d = s.recv(65536)
                    if not d:
                        return
                    (upstream if s is self.request else self.request).sendall(d)
        finally:
            upstream.close()


class ProxyServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("cert")
    p.add_argument("key")
    p.add_argument("log")
    p.add_argument("--routes")
    p.add_argument("--root")
    p.add_argument("--proxy", action="store_true")
    opts = p.parse_args()
    open(opts.log, "a").close()
    server = Server(("127.0.0.1", 0), Handler)
    server.opts = opts
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(opts.cert, opts.key)
    # The handshake happens in the handler's thread, on its first read, so a
    # client that never finishes one holds up no one else.
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    proxy_port = 0
    if opts.proxy:
        proxy = ProxyServer(("127.0.0.1", 0), Proxy)
        proxy.https_port = server.server_address[1]
        proxy_port = proxy.server_address[1]
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
    print("ports", server.server_address[1], proxy_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

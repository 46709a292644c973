#!/usr/bin/env python3
"""Loopback HTTPS server for tests.

Usage: routes_https_server.py CERT KEY ROUTES_JSON
Serves GET and POST requests from ROUTES_JSON, re-read on every request:
  {"/path": {"status": 200, "file": "/abs/path", "body": "text",
             "headers": {"K": "V"}}}
Every request is appended to ROUTES_JSON + ".log" as one JSON line with
method, path and headers (and a POST's body as text). Prints the bound port on stdout, then serves.
"""
import http.server
import json
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer({"method": "GET"})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.answer({"method": "POST", "body": body.decode("utf-8", "replace")})

    def answer(self, entry):
        routes_path = self.server.routes_path
        entry.update({"path": self.path, "headers": dict(self.headers.items())})
        with open(routes_path + ".log", "a") as log:
            log.write(json.dumps(entry) + "\n")
        with open(routes_path) as f:
            routes = json.load(f)
        route = routes.get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = b""
        if "file" in route:
            with open(route["file"], "rb") as f:
                body = f.read()
        elif "body" in route:
            body = route["body"].encode()
        status = route.get("status", 200)
        self.send_response(status)
        for k, v in route.get("headers", {}).items():
            self.send_header(k, v)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)


def main():
    cert, key, routes = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.routes_path = routes
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    # The handshake happens in the handler's thread, on its first read, so a
    # slow client never holds up accept() for the others.
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Loopback HTTPS server for pages of a test domain, and a CONNECT proxy
that routes every tunnel to it. Prints "ports HTTPS PROXY" when ready and
runs until stdin closes."""
import http.server, os, select, socket, socketserver, ssl, sys, threading

cert, key, root = sys.argv[1], sys.argv[2], sys.argv[3]

class Pages(http.server.SimpleHTTPRequestHandler):
    # Extensionless paths (app routes such as /pantalla-cliente) are pages.
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, "": "text/html"}
    def __init__(self, *a, **kw):
        super().__init__(*a, directory=root, **kw)
    def log_message(self, *a):
        pass

class TServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

https = TServer(("127.0.0.1", 0), Pages)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
# The handshake happens in the connection's own thread, on its first read: a
# tunnel the browser opens early and speaks on late must not hold up accept().
https.socket = ctx.wrap_socket(https.socket, server_side=True, do_handshake_on_connect=False)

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
        upstream = socket.create_connection(("127.0.0.1", https.server_address[1]))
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

class PServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True

proxy = PServer(("127.0.0.1", 0), Proxy)
for srv in (https, proxy):
    threading.Thread(target=srv.serve_forever, daemon=True).start()
print("ports", https.server_address[1], proxy.server_address[1], flush=True)
sys.stdin.read()

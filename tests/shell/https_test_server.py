#!/usr/bin/env python3
"""Loopback HTTPS server for the HTTP client's tests.

usage: https_test_server.py CERT KEY
Listens on 127.0.0.1 (a free port), prints the port on a line, and serves
until its standard input closes.
"""
import http.server
import os
import ssl
import sys
import threading
import time

BIG = bytes(range(256)) * 16  # 4096 bytes


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_body(self, status, body, announce=True):
        self.send_response(status)
        if announce:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        port = self.server.server_address[1]
        if self.path == "/body":
            self.send_body(200, b"hello, update")
        elif self.path == "/empty":
            self.send_response(204)
            self.end_headers()
        elif self.path == "/missing":
            self.send_body(404, b"no such thing here")
        elif self.path == "/to-https":
            self.redirect(f"https://127.0.0.1:{port}/body")
        elif self.path == "/to-http":
            self.redirect(f"http://127.0.0.1:{port}/body")
        elif self.path == "/big":
            self.send_body(200, BIG)
        elif self.path == "/big-unannounced":
            # HTTP/1.0 without a length: the body ends when the connection does.
            self.send_body(200, BIG, announce=False)
        elif self.path == "/drip":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass  # the client gave up
        else:
            self.send_body(400, b"unknown path")


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    def end_with_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=end_with_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()

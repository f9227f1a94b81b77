#!/usr/bin/env python3
"""A loopback HTTPS update feed and package server for the self-update tests.

usage: update_server.py DIR [--host NAME] [--port N]

Makes a certificate authority (DIR/ca.pem) and a certificate for NAME and
127.0.0.1 signed by it, listens on 127.0.0.1:N (0: a free port), prints the
port on a line, and serves until its standard input closes. Every request's
path is appended to DIR/requests.log. GET:

  /updates        the feed: DIR/feed.json (200) when it exists, else 204
  /files/NAME     DIR/NAME, with its length
  /cut/NAME       announces DIR/NAME's length, sends half of it and closes
  /status/CODE    an empty answer with that status
  /huge           a body of 2 MiB and one byte
  /drip           one byte every 0.1 s, with a length it never reaches
"""
import argparse
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(directory, host):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    ca = os.path.join(directory, "ca")
    run("req", "-x509", *key, "-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2", "-subj",
        "/CN=Zanfer update test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
        "keyUsage=critical,keyCertSign,cRLSign")
    server = os.path.join(directory, "server")
    run("req", *key, "-keyout", server + ".key", "-out", server + ".csr", "-subj", f"/CN={host}", "-addext",
        f"subjectAltName=DNS:{host},IP:127.0.0.1")
    run("x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
        "-out", server + ".pem", "-days", "2", "-copy_extensions", "copy")
    return server + ".pem", server + ".key"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", length=None):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)

    def file(self, name):
        path = os.path.join(self.server.directory, os.path.basename(name))
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        with open(os.path.join(self.server.directory, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        path = self.path
        try:
            if path == "/updates":
                feed = os.path.join(self.server.directory, "feed.json")
                if os.path.exists(feed):
                    self.answer(200, self.file("feed.json"))
                else:
                    self.send_response(204)
                    self.end_headers()
            elif path.startswith("/files/"):
                self.answer(200, self.file(path[len("/files/"):]))
            elif path.startswith("/cut/"):
                body = self.file(path[len("/cut/"):])
                self.answer(200, body[: len(body) // 2], length=len(body))
                self.close_connection = True
            elif path.startswith("/status/"):
                self.answer(int(path[len("/status/"):]))
            elif path == "/huge":
                self.answer(200, b" " * (2 * 1024 * 1024 + 1))
            elif path == "/drip":
                self.send_response(200)
                self.send_header("Content-Length", "1000000")
                self.end_headers()
                while True:
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.1)
            else:
                self.answer(400, b"unknown path")
        except OSError:
            pass  # the client gave up


def serve(directory, host="127.0.0.1", port=0):
    """Starts the server on a thread; returns it (server_address[1] is the port)."""
    cert, key = make_certificates(directory, host)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.directory = directory
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = serve(args.directory, args.host, args.port)
    print(server.server_address[1], flush=True)
    sys.stdin.buffer.read()
    os._exit(0)


if __name__ == "__main__":
    main()

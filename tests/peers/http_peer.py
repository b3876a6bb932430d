#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 that plays the far side for the HTTP client's tests.

It prints its port on the first line of standard output and serves until its standard input
ends (the test holds the other end, so the peer goes with the test).

Routes:
  /status/<code>?reason=<text>   that status with that reason phrase (none: the standard one)
  /echo                          the request as JSON: method, path, headers, body
  /redirect                      302 Found to /echo
  /bytes/<n>                     n bytes of "x" with a Content-Length
  /chunked/<n>                   n bytes of "y" in chunks of at most 1000
  /lines                         "one\\ntwo\\r\\n\\nthree" (the last line without a line end)
  /longline/<n>                  one line of n bytes of "z" and a line feed
  /slow?ms=<n>                   waits n ms before it answers
  /stall-body?ms=<n>             sends the headers and half the body, waits n ms, sends the rest
  /stream                        sends "event: ready\\n", then nothing for up to 30 seconds
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def answer(self, code, body=b"", headers=(), reason=None):
        self.send_response(code, reason)
        for name, value in headers:
            self.send_header(name, value)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if code not in (204, 304):
            self.wfile.write(body)
        self.close_connection = True

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def route(self):
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        ms = int(query.get("ms", ["0"])[0])
        if parts[0] == "status":
            self.answer(int(parts[1]), b"status", reason=query.get("reason", [None])[0])
        elif parts[0] == "echo":
            seen = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": self.body().decode("utf-8", "replace"),
            }
            self.answer(200, json.dumps(seen).encode(), [("Content-Type", "application/json"), ("X-Peer", "python")])
        elif parts[0] == "redirect":
            self.answer(302, b"moved", [("Location", "/echo")])
        elif parts[0] == "bytes":
            self.answer(200, b"x" * int(parts[1]))
        elif parts[0] == "chunked":
            n = int(parts[1])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            while n > 0:
                k = min(n, 1000)
                self.wfile.write(b"%x\r\n%s\r\n" % (k, b"y" * k))
                n -= k
            self.wfile.write(b"0\r\n\r\n")
            self.close_connection = True
        elif parts[0] == "lines":
            self.answer(200, b"one\ntwo\r\n\nthree")
        elif parts[0] == "longline":
            self.answer(200, b"z" * int(parts[1]) + b"\n")
        elif parts[0] == "slow":
            time.sleep(ms / 1000)
            self.answer(200, b"late")
        elif parts[0] == "stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"01234")
            self.wfile.flush()
            time.sleep(ms / 1000)
            self.wfile.write(b"56789")
            self.close_connection = True
        elif parts[0] == "stream":
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"event: ready\n")
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
        else:
            self.answer(404, b"no such route")

    def do_GET(self):
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_POST = do_GET
    do_PUT = do_GET


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # the test ended


if __name__ == "__main__":
    main()

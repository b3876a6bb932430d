#!/usr/bin/env python3
"""A release site for the tests: serves a folder on 127.0.0.1 at a port the system picks.

    release_server.py ROOT PORTFILE

The port is written to PORTFILE once the server listens (a Windows test under Wine cannot read
a Linux child's output, so it polls the file). Besides the files of ROOT it answers:
  /moved/<path>  302 Found with Location /<path>, never the file itself
  /big/<n>       a body of n bytes
  /quit          ends the server (it also ends by itself after five minutes)
"""
import http.server
import os
import sys
import threading

# The peers run from the source tree: no __pycache__ is left in it.
sys.dont_write_bytecode = True
from lifetime import end_with_folder  # noqa: E402  (beside this script, after the line above)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/quit":
            self.send_body(200, b"bye\n")
            threading.Thread(target=self.server.shutdown).start()
            return
        if path.startswith("/moved/"):
            self.send_body(302, b"moved\n", [("Location", path[len("/moved"):])])
            return
        if path.startswith("/big/"):
            self.send_body(200, b"a" * int(path[len("/big/"):]))
            return
        if path.startswith("/agent"):
            self.send_body(200, self.headers.get("User-Agent", "").encode())
            return
        rel = os.path.normpath(path.lstrip("/"))
        full = os.path.join(self.server.root, rel)
        if rel.startswith("..") or not os.path.isfile(full):
            self.send_body(404, b"not found\n")
            return
        with open(full, "rb") as f:
            self.send_body(200, f.read())


def main():
    root, portfile = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.root = root
    threading.Timer(300, server.shutdown).start()
    with open(portfile + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(portfile + ".part", portfile)
    end_with_folder(portfile)
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    main()

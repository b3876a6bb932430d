#!/usr/bin/env python3
"""A Morvbid and Morvshit site for the tests, on 127.0.0.1 at a port the system picks.

    site.py [--stdin] [PORTFILE]

The first line on standard output is the port. With PORTFILE the port is also written there
(a Windows test under Wine cannot read a Linux child's output, so it polls the file). With
--stdin the site ends when its standard input ends; it always ends on GET /control/quit and
after fifteen minutes.

The sites' interface, as the program uses it. Every request needs "Authorization: Bearer <token>"
with a token that /control/token made and /control/end did not end; anything else is a 401.
  GET  /api/game/agent/tools   the link test of Morvbid: a list of named tools
  POST /api/game/entries       the link test and upload of Morvshit: the counts of an upload
  GET  /api/game/data.lua      the service's Data.lua with its ETag; 304 for a matching If-None-Match
  GET  /api/game/events        the live events: a stream of lines that stays open
  POST /api/game/deleted, list-ops, progress, ledger, chars, queue-ops, stacks, vendor, seen,
       trace                   the Morvbid uploads: 200 with the count the program reads
                               ("applied" of the edits, "stored" of the rest)
  POST /api/game/agent/tools/NAME  a tool call of Morvbid: the JSON text {"tool": NAME unescaped,
                               "arguments": the body as JSON}, or the answer set by /control/call

The test's controls (JSON bodies, no token):
  POST /control/token   {"token", "service"}            a token of that service is accepted
  POST /control/end     {"token"}                       the site ends that link: 401 from now on
  POST /control/answer  {"service", "status", "body", "delay"}
                        the link test's answer instead of the normal one, after delay seconds;
                        status 0 brings the normal one back
  POST /control/data    {"service", "body" | "size" [, "shape"], "etag", "delay", "status", "length"}
                        Data.lua as a text, or a valid one of exactly size bytes (shape "flat":
                        one long text, "list": many short ones); delay: seconds
                        before the answer; status: answer this instead; length false: no
                        Content-Length (the body ends with the connection)
  POST /control/events  {"service", "mode"}              "stream" (the default), "404" or "500"
  POST /control/send    {"service", "lines"}            lines for every open stream of the service
  POST /control/drop    {"service"}                     closes the open streams of the service
  GET  /control/streams   the streams open now, {"morvbid": n, "morvshit": n}, and under "opened"
                        how many were opened so far
  POST /control/call    {"status", "body", "contentType", "delay"}
                        the answer of every tool call instead of the normal one, after delay
                        seconds; status 0 brings the normal one back (still after the delay)
  GET  /control/log                                     the requests to /api/ so far, oldest first
  POST /control/fail    {"path", "statuses"}            the next requests to that upload path
                        get these statuses in turn (0: the normal answer)
  GET  /control/uploads   every request to an upload path (entries included) with its whole
                        body: {"path", "token", "status", "body"}, oldest first
  POST /control/forget  forgets the uploads recorded so far
                        (each with its "headers", names in lower case)
  GET  /control/quit
"""
import http.server
import json
import os
import select
import socket
import sys
import threading
import time
import urllib.parse

# The peers run from the source tree: no __pycache__ is left in it.
sys.dont_write_bytecode = True
from lifetime import end_with_folder  # noqa: E402  (beside this script, after the line above)

TABLES = {"morvbid": "MorvbidData", "morvshit": "MorvShitListData"}

# The Morvbid uploads and the member of the body whose length the answer counts.
UPLOADS = {"/api/game/deleted": None, "/api/game/list-ops": ("applied", "ops"),
           "/api/game/progress": None, "/api/game/ledger": ("stored", "entries"),
           "/api/game/chars": None, "/api/game/queue-ops": ("applied", "ops"),
           "/api/game/stacks": None, "/api/game/vendor": ("stored", "vendor"),
           "/api/game/seen": ("stored", "seen"), "/api/game/trace": ("stored", "lines")}


def sized_data(service, size, shape="flat"):
    """A complete Data.lua of the service that is exactly size bytes long (when size allows): one
    long text (flat), or many short texts in a nested table, as real prices come (list)."""
    if shape == "list":
        head = (b"MorvShitListData = {format = 1, entries = {" if service == "morvshit"
                else b"MorvbidData = {format = 1, prices = {")
        tail = b"}}\n"
        room = max(0, size - len(head) - len(tail))
        item = b"\"" + b"x" * 98 + b"\","
        count, rest = divmod(room, len(item))
        last = b""
        if rest >= 3:
            last = b"\"" + b"x" * (rest - 3) + b"\","
        else:
            last = b" " * rest
        return head + item * count + last + tail
    if service == "morvshit":
        head = b"MorvShitListData = {format = 1, entries = {}, pad = \""
    else:
        head = b"MorvbidData = {format = 1, pad = \""
    tail = b"\"}\n"
    pad = max(0, size - len(head) - len(tail))
    return head + b"x" * pad + tail


class Stream:
    def __init__(self, service):
        self.service = service
        self.lines = []
        self.closed = False


class State:
    def __init__(self):
        self.cond = threading.Condition()
        self.tokens = {}
        self.answers = {}
        self.data = {s: {"body": sized_data(s, 100), "etag": None, "delay": 0, "status": 0, "length": True}
                     for s in TABLES}
        self.modes = {s: "stream" for s in TABLES}
        self.streams = []
        self.opened = {s: 0 for s in TABLES}
        self.log = []
        self.call = {"status": 0, "body": "", "contentType": "application/json", "delay": 0}
        self.uploads = []
        self.fails = {}
        self.quitting = False


STATE = State()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, extra=(), length=True):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def send_json(self, value, status=200):
        self.send_body(status, json.dumps(value), [("Content-Type", "application/json")])

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    # ---- the controls ----

    def control(self, path, body):
        st = STATE
        req = json.loads(body or b"null") if self.command == "POST" else None
        with st.cond:
            if path == "/control/token":
                st.tokens[req["token"]] = {"service": req["service"], "ended": False}
            elif path == "/control/end":
                st.tokens[req["token"]]["ended"] = True
            elif path == "/control/answer":
                if req["status"]:
                    st.answers[req["service"]] = (req["status"], req.get("body", ""), req.get("delay", 0))
                else:
                    st.answers.pop(req["service"], None)
            elif path == "/control/data":
                d = st.data[req["service"]]
                if "size" in req:
                    d["body"] = sized_data(req["service"], req["size"], req.get("shape", "flat"))
                elif "body" in req:
                    d["body"] = req["body"].encode("utf-8", "surrogateescape")
                for k in ("etag", "delay", "status", "length"):
                    if k in req:
                        d[k] = req[k]
            elif path == "/control/call":
                st.call = {"status": req.get("status", 0), "body": req.get("body", ""),
                           "contentType": req.get("contentType", "application/json"),
                           "delay": req.get("delay", 0)}
            elif path == "/control/events":
                st.modes[req["service"]] = req["mode"]
            elif path == "/control/send":
                for s in st.streams:
                    if s.service == req["service"]:
                        s.lines.extend(req["lines"])
                st.cond.notify_all()
            elif path == "/control/drop":
                for s in st.streams:
                    if s.service == req["service"]:
                        s.closed = True
                st.cond.notify_all()
            elif path == "/control/streams":
                counts = {s: 0 for s in TABLES}
                for s in st.streams:
                    if not s.closed:
                        counts[s.service] += 1
                counts["opened"] = dict(st.opened)
                return counts
            elif path == "/control/log":
                return list(st.log)
            elif path == "/control/fail":
                st.fails[req["path"]] = list(req["statuses"])
            elif path == "/control/uploads":
                return list(st.uploads)
            elif path == "/control/forget":
                st.uploads = []
            elif path == "/control/quit":
                st.quitting = True
                st.cond.notify_all()
                threading.Thread(target=self.server.shutdown).start()
            else:
                return None
        return {}

    # ---- the site ----

    def handle_request(self):
        path = self.path.split("?", 1)[0]
        body = self.read_body()
        if path.startswith("/control/"):
            answer = self.control(path, body)
            if answer is None:
                self.send_body(404, "no such control\n")
            else:
                self.send_json(answer)
            return
        auth = self.headers.get("Authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
        st = STATE
        with st.cond:
            st.log.append({
                "method": self.command, "path": path, "token": token or "",
                "agent": self.headers.get("User-Agent", ""),
                "ifNoneMatch": self.headers.get("If-None-Match", ""),
                "accept": self.headers.get("Accept", ""),
                "contentType": self.headers.get("Content-Type", ""),
                "body": body.decode("utf-8", "replace")[:4096],
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "at": time.monotonic(),
            })
            link = st.tokens.get(token) if token else None
        if not link or link["ended"]:
            self.send_body(401, "unauthorized\n")
            return
        service = link["service"]
        if path in UPLOADS or path == "/api/game/entries":
            if self.upload(path, service, token, body):
                return
        if path in ("/api/game/agent/tools", "/api/game/entries") and service in st.answers:
            status, text, delay = st.answers[service]
            time.sleep(delay)
            self.send_body(status, text, [("Content-Type", "application/json")])
        elif path == "/api/game/agent/tools" and self.command == "GET" and service == "morvbid":
            self.send_json([{"name": "prices", "description": "Prices of items"},
                            {"name": "lists", "description": "Shopping lists"}])
        elif path.startswith("/api/game/agent/tools/") and self.command == "POST" and service == "morvbid":
            self.tool_call(path[len("/api/game/agent/tools/"):], body)
        elif path == "/api/game/entries" and self.command == "POST" and service == "morvshit":
            self.send_json({"created": 0, "updated": 0, "deleted": 0, "skipped": 0})
        elif path == "/api/game/data.lua" and self.command == "GET":
            self.data_lua(service)
        elif path == "/api/game/events" and self.command == "GET":
            self.events(service)
        else:
            self.send_body(404, "404 page not found\n")

    def tool_call(self, name, body):
        with STATE.cond:
            answer = dict(STATE.call)
        if answer["delay"]:
            time.sleep(answer["delay"])
        if answer["status"]:
            self.send_body(answer["status"], answer["body"].encode("utf-8", "surrogateescape"),
                           [("Content-Type", answer["contentType"])])
            return
        try:
            arguments = json.loads(body)
        except ValueError:
            arguments = body.decode("utf-8", "replace")
        self.send_json({"tool": urllib.parse.unquote(name), "arguments": arguments})

    def upload(self, path, service, token, body):
        """Records an upload; answers it unless the existing handler of the path does."""
        st = STATE
        with st.cond:
            queued = st.fails.get(path)
            status = queued.pop(0) if queued else 0
            record = {"path": path, "token": token, "status": status or 200,
                      "body": body.decode("utf-8", "replace")}
            st.uploads.append(record)
        if status:
            self.send_body(status, "trouble\n")
            return True
        if path == "/api/game/entries":
            return False
        if service != "morvbid" or self.command != "POST":
            record["status"] = 404
            self.send_body(404, "404 page not found\n")
            return True
        count = UPLOADS[path]
        answer = {}
        if count:
            try:
                answer[count[0]] = len(json.loads(body)[count[1]])
            except (ValueError, KeyError, TypeError):
                record["status"] = 400
                self.send_body(400, "bad body\n")
                return True
        self.send_json(answer)
        return True

    def data_lua(self, service):
        with STATE.cond:
            d = dict(STATE.data[service])
        if d["delay"]:
            time.sleep(d["delay"])
        if d["status"]:
            self.send_body(d["status"], "trouble\n")
            return
        extra = [("Content-Type", "text/plain; charset=utf-8")]
        if d["etag"] is not None:
            if self.headers.get("If-None-Match") == d["etag"]:
                self.send_body(304, b"", [("ETag", d["etag"])], length=False)
                return
            extra.append(("ETag", d["etag"]))
        self.send_body(200, d["body"], extra, length=d["length"])

    def client_gone(self):
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            if readable:
                return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True
        return False

    def events(self, service):
        st = STATE
        with st.cond:
            mode = st.modes[service]
        if mode == "404":
            self.send_body(404, "404 page not found\n")
            return
        if mode != "stream":
            self.send_body(int(mode), "trouble\n")
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        stream = Stream(service)
        with st.cond:
            st.streams.append(stream)
            st.opened[service] += 1
        try:
            while True:
                with st.cond:
                    st.cond.wait_for(lambda: stream.lines or stream.closed or st.quitting, timeout=0.2)
                    lines, stream.lines = stream.lines, []
                    closed = stream.closed or st.quitting
                for line in lines:
                    self.wfile.write(line.encode("utf-8", "surrogateescape") + b"\n")
                self.wfile.flush()
                if closed or self.client_gone():
                    break
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass
        finally:
            with st.cond:
                stream.closed = True
                st.streams.remove(stream)
        self.close_connection = True

    def do_GET(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()


def main():
    args = sys.argv[1:]
    watch_stdin = "--stdin" in args
    args = [a for a in args if a != "--stdin"]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    threading.Timer(900, server.shutdown).start()
    if watch_stdin:
        def wait_stdin():
            sys.stdin.buffer.read()
            os._exit(0)
        threading.Thread(target=wait_stdin, daemon=True).start()
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()
    if args:
        with open(args[0] + ".part", "w") as f:
            f.write(str(port))
        os.replace(args[0] + ".part", args[0])
        end_with_folder(args[0])
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    main()

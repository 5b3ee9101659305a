"""A static HTTPS (or HTTP) server for the tests, with faults.

Usage: http_server.py --root DIR --state DIR [--tls-cert PEM --tls-key PEM]

Serves the files under ROOT at their paths, answers GET and HEAD with Content-Length, ETag
and Last-Modified, and one range "bytes=N-" with 206 (If-Range honoured). Prints
"PORT <n>" once it listens on 127.0.0.1. Each request is appended to STATE/requests.log as
"METHOD /path range=<Range header or ->".

Faults are read from STATE/modes.json on every request (written by the test fixture):
  status        {"<path suffix>": code}: that answer, with a short body ("*" for every path)
  stall         true: read the request and never answer
  cut           {"bytes": n, "times": k}: a whole-file GET of a longer file sends its
                headers and n bytes of the body, then closes (k times; -1: always)
  ignore_range  true: a range is answered with 200 and the whole file
  redirect      "<base URL>": every request is answered 302 to that base plus the path
Hostile answers (a path suffix, "*" for every path, picks the files they apply to):
  endless       "<suffix>": a GET is answered 200 without a length, with a body that never
                ends (64 KiB pieces until the client leaves); a HEAD without a length
  no_length     true: no Content-Length on any answer (a GET's body ends as the connection closes)
  drip          {"suffix": s, "bytes": n, "interval": t}: a GET's body n bytes at a time, every t s
  header_lines  n: every answer carries n header lines more
"""

import argparse
import email.utils
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

STATE = None
LOCK = threading.Lock()


def modes():
    try:
        with open(os.path.join(STATE, "modes.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def log(line):
    with LOCK:
        with open(os.path.join(STATE, "requests.log"), "a", encoding="utf-8") as f:
            f.write(line + "\n")


def applies(suffix, path):
    return bool(suffix) and (suffix == "*" or path.endswith(suffix))


def take_cut(m, size):
    """The bytes to send when this whole-file GET is to be cut (files longer than the cut
    only), counting down the times left; None to send it whole."""
    cut = m.get("cut")
    if not cut or size <= cut["bytes"]:
        return None
    with LOCK:
        path = os.path.join(STATE, "cuts-done")
        done = int(open(path).read()) if os.path.exists(path) else 0
        times = cut.get("times", -1)
        if times >= 0 and done >= times:
            return None
        with open(path, "w") as f:
            f.write(str(done + 1))
    return cut["bytes"]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = None

    def log_message(self, fmt, *args):
        pass

    def extra_headers(self, m):
        for i in range(int(m.get("header_lines", 0))):
            self.send_header("X-Linha-%d" % i, "x" * 50)

    def answer(self, code, body=b"", headers=None):
        self.send_response(code)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.extra_headers(modes())
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def serve(self):
        m = modes()
        path = self.path.split("?", 1)[0]
        log("%s %s range=%s" % (self.command, path, self.headers.get("Range", "-")))
        if m.get("stall"):
            time.sleep(3600)
            return
        if m.get("redirect"):
            self.answer(302, b"moved", {"Location": m["redirect"] + path})
            return
        for suffix, code in m.get("status", {}).items():
            if suffix == "*" or path.endswith(suffix):
                self.answer(code, b"fault")
                return
        from urllib.parse import unquote
        if applies(m.get("endless"), path):
            self.send_response(200)
            self.extra_headers(m)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            if self.command == "HEAD":
                return
            piece = b"[sistema]\r\n" + b"x" * 65524
            try:
                while True:
                    self.wfile.write(piece)
            except OSError:
                return
        local = os.path.normpath(os.path.join(self.root, unquote(path).lstrip("/")))
        if not local.startswith(self.root) or not os.path.isfile(local):
            self.answer(404, b"not found")
            return
        st = os.stat(local)
        size = st.st_size
        etag = '"%x-%x"' % (st.st_mtime_ns, size)
        headers = {"ETag": etag, "Last-Modified": email.utils.formatdate(st.st_mtime, usegmt=True),
                   "Accept-Ranges": "bytes"}
        start = 0
        rng = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        if rng and not m.get("ignore_range") and (not if_range or if_range in (etag, headers["Last-Modified"])):
            if rng.startswith("bytes=") and rng.endswith("-") and rng[6:-1].isdigit():
                start = int(rng[6:-1])
                if start >= size:
                    self.answer(416, b"", {"Content-Range": "bytes */%d" % size})
                    return
        code = 206 if start > 0 else 200
        if start > 0:
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, size - 1, size)
        self.send_response(code)
        for name, value in headers.items():
            self.send_header(name, value)
        self.extra_headers(m)
        if m.get("no_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size - start))
        self.end_headers()
        if self.command == "HEAD":
            return
        drip = m.get("drip") or {}
        if applies(drip.get("suffix"), path):
            with open(local, "rb") as f:
                f.seek(start)
                try:
                    while True:
                        chunk = f.read(int(drip.get("bytes", 1)))
                        if not chunk:
                            break
                        self.wfile.write(chunk)
                        self.wfile.flush()
                        time.sleep(float(drip.get("interval", 2)))
                except OSError:
                    pass
            return
        cut = take_cut(m, size) if start == 0 else None
        with open(local, "rb") as f:
            f.seek(start)
            left = size - start if cut is None else min(cut, size - start)
            while left > 0:
                chunk = f.read(min(65536, left))
                if not chunk:
                    break
                self.wfile.write(chunk)
                left -= len(chunk)
        if cut is not None:
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)

    def do_GET(self):
        self.serve()

    def do_HEAD(self):
        self.serve()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    STATE = args.state
    Handler.root = os.path.realpath(args.root)
    server = Server(("127.0.0.1", 0), Handler)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""HTTP CONNECT proxy for the tests: loopback only, one thread per tunnel.

Usage: connect_proxy.py --log FILE   (credentials required when PROXY_TEST_CREDENTIALS
                                      holds "user:password")

Prints "PORT <n>" on stdout once it listens. Each request line is appended to FILE before
the proxy answers ("CONNECT 127.0.0.1:2121 HTTP/1.1"), followed by "AUTH ok" or
"AUTH missing" when credentials are required; never the credentials themselves. Only
CONNECT to a loopback address is served; anything else gets 403, wrong or missing
credentials 407.
"""

import argparse
import base64
import os
import socket
import sys
import threading

LOG = None
LOCK = threading.Lock()


def log_line(text):
    with LOCK, open(LOG, "a", encoding="utf-8") as f:
        f.write(text + "\n")


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 65536:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1").split("\r\n"), rest


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (dst, src):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(conn, credentials):
    with conn:
        lines, rest = read_head(conn)
        if not lines:
            return
        log_line(lines[0])
        parts = lines[0].split()
        if credentials:
            given = ""
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "proxy-authorization":
                    given = value.strip()
            expected = "Basic " + base64.b64encode(credentials.encode("utf-8")).decode("ascii")
            if given != expected:
                log_line("AUTH missing")
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"teste\"\r\nContent-Length: 0\r\n\r\n")
                return
            log_line("AUTH ok")
        if len(parts) != 3 or parts[0] != "CONNECT":
            conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = parts[1].rpartition(":")
        if host not in ("127.0.0.1", "localhost", "[::1]"):
            conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            upstream.settimeout(None)
        except (OSError, ValueError):
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        with upstream:
            if rest:
                upstream.sendall(rest)
            other = threading.Thread(target=pump, args=(upstream, conn), daemon=True)
            other.start()
            pump(conn, upstream)
            other.join()


def main():
    global LOG
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    LOG = args.log
    credentials = os.environ.get("PROXY_TEST_CREDENTIALS", "")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, credentials), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())

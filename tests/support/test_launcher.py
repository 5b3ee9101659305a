#!/usr/bin/python3
"""Starts Linux programs for the Windows tests under Wine.

A Windows program under Wine cannot start a Linux program and keep hold of it (no process
handle, no pipes), yet the Windows tests need the same servers as the Linux ones (the FTP,
HTTPS and proxy scripts of tests/support, openssl for their certificates, the Firebird
script). scripts/wine-run.sh starts this service beside each Windows test program; the test
support of the Windows build (tests/support/Host_win.cpp) asks it, over loopback, to start
or run a program and gets back what the Linux tests get from QProcess.

Usage: test_launcher.py  (prints "PORT <n> <token>" once it listens on 127.0.0.1)

Each connection carries one request, a JSON line that holds the token:
  {"token": T, "run": [argv...], "timeout_ms": N}
      runs the program to its end (standard output and error together) and answers
      {"exit": code, "output": text}, or {"error": why} when it cannot start or outlives N.
  {"token": T, "start": [argv...], "env": {name: value}, "stderr": path, "timeout_ms": N}
      starts the program with this service's environment plus `env`, its standard error
      into `stderr`, and answers {"pid": n, "line": first line of its standard output}
      ("line" is empty or partial when it ended or said nothing within N ms), or
      {"error": why}. The program then runs while the connection stays open: a line
      "state" is answered {"running": bool}; a line "stop", the end of the connection (the
      test program ended, however it ended) or the end of this service stops it by its pid
      (SIGTERM, SIGKILL 5 s later), and "stop" is answered {"stopped": true}.
Paths are Linux paths: the Windows side translates its own.

The service ends on SIGTERM or when the process that started it is gone, and stops every
program still running first.
"""

import json
import os
import secrets
import signal
import socket
import socketserver
import subprocess
import sys
import threading
import time

TOKEN = secrets.token_hex(16)
RUNNING = set()  # the Popen of every started program not yet stopped
LOCK = threading.Lock()


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    with LOCK:
        RUNNING.discard(proc)


def stop_all():
    with LOCK:
        procs = list(RUNNING)
    for proc in procs:
        stop(proc)


def read_first_line(proc, timeout_s):
    """The first line of the program's standard output (with its newline), or what came of
    it before the program ended or the time ran out. The rest of its output is read and
    dropped, so that a chatty server never blocks on a full pipe."""
    line = bytearray()
    done = threading.Event()

    def reader():
        while True:
            b = proc.stdout.read(1)
            if not b:
                break
            if not done.is_set():
                line.extend(b)
                if b == b"\n":
                    done.set()
        done.set()

    threading.Thread(target=reader, daemon=True).start()
    done.wait(timeout_s)
    done.set()
    return bytes(line).decode("utf-8", "replace")


class Handler(socketserver.StreamRequestHandler):
    def answer(self, obj):
        self.wfile.write((json.dumps(obj) + "\n").encode("utf-8"))
        self.wfile.flush()

    def handle(self):
        try:
            request = json.loads(self.rfile.readline().decode("utf-8"))
        except ValueError:
            return
        if not isinstance(request, dict) or request.get("token") != TOKEN:
            self.answer({"error": "wrong token"})
            return
        timeout_s = request.get("timeout_ms", 15000) / 1000.0
        if "run" in request:
            self.run(request["run"], timeout_s)
        elif "start" in request:
            self.start(request["start"], request.get("env", {}), request.get("stderr"), timeout_s)
        else:
            self.answer({"error": "unknown request"})

    def run(self, argv, timeout_s):
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=timeout_s)
        except (OSError, subprocess.TimeoutExpired) as e:
            self.answer({"error": str(e)})
            return
        self.answer({"exit": done.returncode, "output": done.stdout.decode("utf-8", "replace")})

    def start(self, argv, env, stderr_path, timeout_s):
        environment = dict(os.environ)
        environment.update(env)
        err = subprocess.DEVNULL
        try:
            if stderr_path:
                err = open(stderr_path, "wb")
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=err, env=environment)
        except OSError as e:
            self.answer({"error": str(e)})
            return
        finally:
            if err is not subprocess.DEVNULL:
                err.close()
        with LOCK:
            RUNNING.add(proc)
        try:
            self.answer({"pid": proc.pid, "line": read_first_line(proc, timeout_s)})
            while True:
                command = self.rfile.readline().strip()
                if command == b"state":
                    self.answer({"running": proc.poll() is None})
                    continue
                stop(proc)
                if command == b"stop":
                    self.answer({"stopped": True})
                break
        except OSError:
            pass
        finally:
            stop(proc)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    parent = os.getppid()

    def end(*_):
        stop_all()
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)

    def watch_parent():
        # A Wine program under `timeout -k` may take its launcher's parent with it by
        # SIGKILL: what this service started must not outlive it.
        while os.getppid() == parent:
            time.sleep(0.5)
        end()

    threading.Thread(target=watch_parent, daemon=True).start()
    print("PORT %d %s" % (server.server_address[1], TOKEN), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

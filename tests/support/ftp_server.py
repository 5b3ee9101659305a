#!/usr/bin/python3
"""FTP server for the tests: pyftpdlib on 127.0.0.1 with one account and switchable faults.

Usage: ftp_server.py --root DIR --state DIR --user NAME [--tls-cert PEM --tls-key PEM]
       (password in FTP_TEST_PASSWORD)

With --tls-cert the server also offers explicit FTP over TLS (AUTH TLS, PBSZ, PROT P:
pyftpdlib's TLS handler) with that certificate; clients that do not ask stay plain.

Prints "PORT <n>" on stdout once it listens. Every command received is appended to
STATE/commands.log as received ("PASS ******" for the password), one line each, and every
accepted connection as "CONNECT", before the server answers, so a client that has its
reply can read the line.

Faults are read from STATE/modes.json on every connection and command (the test fixture
rewrites it atomically), keys all optional:
  replies      {"SIZE": "550 No size."}  answer the command with this reply instead
  stall        ["GREETING", "SIZE"]      never answer the greeting / these commands
  silent_after {"AUTH": {"reply": "234 ...", "close_after": S}}  answer the command with
               this reply, then read and drop whatever the client sends on that connection
               and never say anything more (a TLS handshake the server never takes up),
               closing it S seconds later
  retr_cut     {"bytes": N, "reply": "426 ...", "times": K}  send only the first N
               bytes of a RETR (from its REST position on), then close the data
               connection and reply with this text; a file of N bytes or fewer is sent
               whole as usual (so a run's small version file passes and its updater
               breaks). With "times", only the first K such transfers are cut (counted in
               STATE/cuts, which the fixture removes when it sets the fault)
  retr_stall   {"bytes": N}  send only the first N bytes of a RETR, then nothing more,
               keeping the data connection open (a data connection gone quiet); a file
               of N bytes or fewer is sent whole as usual
  throttle     bytes per second on data connections (0: no limit)
  announce_size  true: the 150 (or 125) reply of a RETR names its size, "(N bytes)": what this
               transfer sends, so the rest of the file after a REST (as some servers do)
  nlst_style   "pyftpdlib" (base name of a file), "vsftpd" (the path as given) or
               "pure-ftpd" (a file's path refused with "550 Can't check for file
               existence", a folder's entries as the folder given + "/" + name, with
               "." and "..")
Paths with "\\" are read as with "/", as a server on Windows does.
"""

import argparse
import json
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler, DTPHandler, FileProducer
from pyftpdlib.handlers import TLS_FTPHandler, TLS_DTPHandler
from pyftpdlib.servers import FTPServer

STATE = None


def modes():
    try:
        with open(os.path.join(STATE, "modes.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def log_line(text):
    with open(os.path.join(STATE, "commands.log"), "a", encoding="utf-8") as f:
        f.write(text + "\n")


def take_cut(cut):
    """True when this transfer is to be cut: always without "times", else while fewer
    than that many were cut."""
    if "times" not in cut:
        return True
    path = os.path.join(STATE, "cuts")
    try:
        with open(path, encoding="utf-8") as f:
            done = int(f.read() or 0)
    except FileNotFoundError:
        done = 0
    if done >= int(cut["times"]):
        return False
    with open(path, "w", encoding="utf-8") as f:
        f.write(str(done + 1))
    return True


class WindowsLikeFS(AbstractedFS):
    def ftpnorm(self, ftppath):
        return super().ftpnorm(ftppath.replace("\\", "/"))


class LimitedFile:
    """The first `limit` bytes of a file, for a transfer that breaks off halfway."""

    def __init__(self, fd, limit):
        self._fd = fd
        self._left = limit
        self.name = fd.name
        self.closed = False

    def read(self, n):
        data = self._fd.read(min(n, self._left))
        self._left -= len(data)
        return data

    def close(self):
        self._fd.close()
        self.closed = True


class FaultyDTP(ThrottledDTPHandler):
    def __init__(self, sock, cmd_channel):
        # The limit decides the buffer sizes in the base constructor: set it first.
        self.write_limit = int(cmd_channel.modes.get("throttle", 0) or 0)
        self.stall_sent = 0
        super().__init__(sock, cmd_channel)

    def send(self, data):
        stall_after = self.cmd_channel.stall_after
        if stall_after is None:
            return super().send(data)
        left = stall_after - self.stall_sent
        if left <= 0:
            # Quiet from here on: no more write events, the connection stays open.
            self.del_channel()
            return 0
        sent = super().send(data[:left])
        self.stall_sent += sent
        return sent

    def use_sendfile(self):
        # send() counts the bytes of a stalling transfer: no sendfile then.
        return not self.write_limit and self.cmd_channel.stall_after is None and DTPHandler.use_sendfile(self)

    def handle_close(self):
        reply = getattr(self.cmd_channel, "cut_reply", None)
        if reply and not self._closed and len(self.producer_fifo) == 0:
            self.cmd_channel.cut_reply = None
            self.transfer_finished = reply.startswith("2")
            self._resp = (reply, logging.debug)
            self.close()
            return
        super().handle_close()


class FaultyHandler(FTPHandler):
    dtp_handler = FaultyDTP
    abstracted_fs = WindowsLikeFS
    auth_failed_timeout = 0
    banner = "test server ready."
    modes = {}
    cut_reply = None
    stall_after = None
    raw_arg = ""
    silenced = False

    def handle(self):
        self.modes = modes()
        log_line("CONNECT")
        if "GREETING" in self.modes.get("stall", []):
            self.on_connect()
            return
        super().handle()

    def pre_process_command(self, line, cmd, arg):
        self.modes = modes()
        log_line("PASS ******" if cmd == "PASS" else line)
        if cmd in self.modes.get("stall", []):
            return
        silent = self.modes.get("silent_after", {}).get(cmd)
        if silent:
            self.respond(silent["reply"])
            self.silenced = True
            self.ioloop.call_later(float(silent["close_after"]), self.close)
            return
        reply = self.modes.get("replies", {}).get(cmd)
        if reply:
            self.respond(reply)
            return
        self.raw_arg = arg
        super().pre_process_command(line, cmd, arg)

    def handle_read(self):
        if not self.silenced:
            super().handle_read()
            return
        try:
            data = self.socket.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.close()

    def ftp_NLST(self, path):
        self.stall_after = None
        style = self.modes.get("nlst_style")
        if style == "vsftpd" and self.fs.isfile(path):
            self.push_dtp_data((self.raw_arg + "\r\n").encode("utf-8"), cmd="NLST")
            return path
        if style == "pure-ftpd" and self.fs.isfile(path):
            self.respond("550 Can't check for file existence")
            return None
        if style == "pure-ftpd" and self.raw_arg and self.fs.isdir(path):
            try:
                names = [".", ".."] + sorted(self.run_as_current_user(self.fs.listdir, path))
            except OSError as err:
                self.respond("550 %s." % err.strerror)
                return None
            prefix = self.raw_arg.rstrip("/\\") + "/"
            data = "".join(prefix + name + "\r\n" for name in names)
            self.push_dtp_data(data.encode("utf-8"), cmd="NLST")
            return path
        return super().ftp_NLST(path)

    def respond(self, resp, *args, **kwargs):
        announced = getattr(self, "announced", None)
        # 150, or 125 when the client had the data connection up already.
        if announced is not None and resp[:4] in ("150 ", "125 "):
            self.announced = None
            resp = "%s Opening BINARY mode data connection (%d bytes)." % (resp[:3], announced)
        return super().respond(resp, *args, **kwargs)

    def ftp_RETR(self, file):
        cut = self.modes.get("retr_cut")
        stall = self.modes.get("retr_stall")
        try:
            size = os.path.getsize(file)
        except OSError:
            size = None
        self.announced = None
        if self.modes.get("announce_size") and size is not None:
            self.announced = size - self._restart_position
        self.stall_after = int(stall["bytes"]) if stall and size is not None and size > int(stall["bytes"]) else None
        small = cut and size is not None and size <= int(cut["bytes"])
        if not cut or small or not take_cut(cut):
            return super().ftp_RETR(file)
        rest = self._restart_position
        self._restart_position = 0
        try:
            fd = self.run_as_current_user(self.fs.open, file, "rb")
            fd.seek(rest)
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return None
        limited = LimitedFile(fd, int(cut["bytes"]))
        self.cut_reply = cut["reply"]
        self.push_dtp_data(FileProducer(limited, self._current_type), isproducer=True, file=limited, cmd="RETR")
        return file


class TlsFaultyDTP(TLS_DTPHandler, FaultyDTP):
    """The faulty data channel under TLS once the client asked for PROT P."""

    def readable(self):
        # curl starts the TLS handshake as soon as the data connection is up, before its
        # RETR or NLST; pyftpdlib would take that early read for a dropped connection.
        if self._ssl_accepting:
            return True
        return super().readable()


class TlsFaultyHandler(FaultyHandler, TLS_FTPHandler):
    dtp_handler = TlsFaultyDTP


def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    STATE = args.state
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, os.environ["FTP_TEST_PASSWORD"], args.root, perm="elr")
    handler = FaultyHandler
    if args.tls_cert:
        handler = TlsFaultyHandler
        handler.certfile = args.tls_cert
        handler.keyfile = args.tls_key
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()

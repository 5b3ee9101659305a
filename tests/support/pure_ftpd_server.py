#!/usr/bin/python3
"""Pure-FTPd for the tests: a private instance on 127.0.0.1 with one virtual user.

Usage: pure_ftpd_server.py --bin DIR --root DIR --state DIR --user NAME
       (password in FTP_TEST_PASSWORD; DIR of --bin holds usr/sbin/pure-ftpd, usr/bin/pure-pw)

Writes the user database into STATE, prints "PORT <n>" and then becomes the server
itself (exec), so the caller's child pid is the server's. The user is chrooted into ROOT
and reads it as "nobody"; nothing of the machine's own FTP setup is used.
"""

import argparse
import os
import socket
import subprocess
import sys


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--user", required=True)
    args = parser.parse_args()

    server = os.path.join(args.bin, "usr/sbin/pure-ftpd")
    pure_pw = os.path.join(args.bin, "usr/bin/pure-pw")
    for program in (server, pure_pw):
        if not os.access(program, os.X_OK):
            sys.exit("missing %s (scripts/install-deps.sh unpacks Debian's pure-ftpd there)" % program)

    # A SHA-512 crypt hash: pure-pw's own default (argon2, a thousand passes) costs seconds
    # per login on a busy machine.
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=os.environ["FTP_TEST_PASSWORD"],
                            capture_output=True, text=True, check=True).stdout.strip()
    passwd = os.path.join(args.state, "pureftpd.passwd")
    database = os.path.join(args.state, "pureftpd.pdb")
    nobody = 65534
    with open(passwd, "w", encoding="utf-8") as f:
        f.write("%s:%s:%d:%d::%s/./::::::::::::\n" % (args.user, hashed, nobody, nobody, args.root))
    subprocess.run([pure_pw, "mkdb", database, "-f", passwd], check=True)

    port = free_port()
    print("PORT %d" % port, flush=True)
    os.execv(server, [server, "-S", "127.0.0.1,%d" % port, "-l", "puredb:" + database, "-E", "-H", "-A",
                      "-f", "none", "-u", "1"])


if __name__ == "__main__":
    main()

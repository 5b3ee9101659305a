"""nginx for the tests: a private instance serving a folder over HTTPS on 127.0.0.1.

Usage: nginx_server.py --root DIR --state DIR --tls-cert PEM --tls-key PEM

Writes its own configuration into STATE (pid, logs and temporary folders there too; nothing
of the machine's nginx setup is used), prints "PORT <n>" and then becomes nginx itself in the
foreground (exec), so the caller's child pid is the server's.
"""

import argparse
import os
import socket
import sys


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--tls-cert", required=True)
    parser.add_argument("--tls-key", required=True)
    parser.add_argument("--connections", type=int, default=1024)
    args = parser.parse_args()
    nginx = "/usr/sbin/nginx"
    if not os.access(nginx, os.X_OK):
        sys.exit("missing %s (scripts/install-deps.sh installs Debian's nginx)" % nginx)
    port = free_port()
    state = os.path.realpath(args.state)
    for sub in ("tmp", "logs"):
        os.makedirs(os.path.join(state, sub), exist_ok=True)
    # Workers run as the user that starts the test (as root: root, with a warning), so that
    # they read the test's private folders.
    user = "user root root;" if os.geteuid() == 0 else ""
    conf = """
%(user)s
worker_processes auto;
daemon off;
pid %(state)s/nginx.pid;
error_log %(state)s/logs/error.log warn;
events { worker_connections %(connections)d; multi_accept on; }
http {
    access_log %(state)s/logs/access.log;
    client_body_temp_path %(state)s/tmp/body;
    proxy_temp_path %(state)s/tmp/proxy;
    fastcgi_temp_path %(state)s/tmp/fastcgi;
    uwsgi_temp_path %(state)s/tmp/uwsgi;
    scgi_temp_path %(state)s/tmp/scgi;
    types { application/octet-stream exe; text/plain ini minisig; }
    default_type application/octet-stream;
    sendfile on;
    keepalive_requests 10000;
    server {
        listen 127.0.0.1:%(port)d ssl backlog=4096;
        server_name localhost;
        ssl_certificate %(cert)s;
        ssl_certificate_key %(key)s;
        root %(root)s;
    }
}
""" % {"user": user, "state": state, "port": port, "cert": os.path.realpath(args.tls_cert),
       "key": os.path.realpath(args.tls_key), "root": os.path.realpath(args.root),
       "connections": args.connections}
    path = os.path.join(state, "nginx.conf")
    with open(path, "w", encoding="utf-8") as f:
        f.write(conf)
    print("PORT %d" % port, flush=True)
    os.execv(nginx, [nginx, "-p", state, "-c", path, "-e", os.path.join(state, "logs/error.log")])


if __name__ == "__main__":
    main()

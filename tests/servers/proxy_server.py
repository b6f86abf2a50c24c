#!/usr/bin/python3
"""A loopback HTTP proxy with Basic authentication for the transport tests.

Usage: proxy_server.py --dir FOLDER [--user USER --password PASSWORD]

Writes FOLDER/port once it listens and appends one JSON line per proxy request to
FOLDER/requests.jsonl: the method, the target and the credentials it carried (decoded, or null).
CONNECT opens a tunnel; an absolute-form request (GET http://...) is forwarded once with
"Connection: close". Without valid credentials the answer is 407 and the connection stays open
for the next attempt, as clients that probe for the scheme expect. Only loopback targets are
served; anything else gets 403.
"""
import argparse
import base64
import os
import select
import socket
import socketserver
import sys
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_common import LOOPBACK_HOSTS, EventLog, exit_with_parent, write_port_file  # noqa: E402


def read_head(f):
    lines = []
    while True:
        line = f.readline(65536)
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            return lines
        lines.append(line.decode("latin-1").rstrip("\r\n"))


def split_host_port(target, default_port):
    if target.startswith("["):
        host, _, rest = target[1:].partition("]")
        port = rest.lstrip(":") or default_port
    else:
        host, _, port = target.rpartition(":") if ":" in target else (target, "", default_port)
    return host, int(port or default_port)


def pipe(a, b):
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], 30)
        if not readable:
            return
        for s in readable:
            data = s.recv(1 << 16)
            if not data:
                return
            (b if s is a else a).sendall(data)


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        while True:
            head = read_head(self.rfile)
            if not head:
                return
            method, target, _ = (head[0].split(" ") + ["", ""])[:3]
            headers = {}
            for line in head[1:]:
                if ":" in line:
                    k, v = line.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            credentials = self.decode_credentials(headers.get("proxy-authorization"))
            self.server.events.add(method=method, target=target, credentials=credentials,
                                   had_authorization="proxy-authorization" in headers)
            length = int(headers.get("content-length", "0") or 0)
            if not self.authorised(credentials):
                if length:
                    self.rfile.read(length)
                self.wfile.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Basic realm=\"kvtest\"\r\n"
                                 b"Content-Length: 0\r\n\r\n")
                continue
            if method == "CONNECT":
                return self.tunnel(target)
            return self.forward(method, target, head, length)

    def decode_credentials(self, value):
        if not value or not value.lower().startswith("basic "):
            return None
        try:
            return base64.b64decode(value[6:].strip()).decode("utf-8")
        except ValueError:
            return "<undecodable>"

    def authorised(self, credentials):
        if self.server.user is None:
            return True
        return credentials == "%s:%s" % (self.server.user, self.server.password)

    def open_target(self, host, port):
        if host not in LOOPBACK_HOSTS:
            self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return None
        try:
            return socket.create_connection((host, port), timeout=10)
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return None

    def tunnel(self, target):
        host, port = split_host_port(target, 443)
        upstream = self.open_target(host, port)
        if upstream is None:
            return
        with upstream:
            self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self.wfile.flush()
            pipe(self.connection, upstream)

    def forward(self, method, target, head, length):
        url = urlsplit(target)
        upstream = self.open_target(url.hostname or "", url.port or 80)
        if upstream is None:
            return
        path = url.path or "/"
        if url.query:
            path += "?" + url.query
        lines = ["%s %s HTTP/1.1" % (method, path)]
        lines += [h for h in head[1:] if not h.lower().startswith(("proxy-", "connection:"))]
        lines.append("Connection: close")
        with upstream:
            upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
            if length:
                upstream.sendall(self.rfile.read(length))
            while True:
                data = upstream.recv(1 << 16)
                if not data:
                    break
                self.wfile.write(data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    args = parser.parse_args()
    exit_with_parent()
    server = Server(("127.0.0.1", 0), Handler)
    server.events = EventLog(os.path.join(args.dir, "requests.jsonl"))
    server.user = args.user
    server.password = args.password
    write_port_file(args.dir, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()

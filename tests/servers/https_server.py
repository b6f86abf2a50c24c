#!/usr/bin/python3
"""A loopback HTTP(S) server for the transport tests.

Usage: https_server.py --dir FOLDER [--cert CHAIN --key KEY] [--abort-handshakes N]

Writes FOLDER/port once it listens and appends one JSON line per request (or per aborted TLS
handshake) to FOLDER/requests.jsonl.

Every POST is read as multipart/form-data, streamed: each part's size and SHA-256 are computed
while it arrives, small parts keep their text. The answer is a JSON summary of what arrived.

GET paths:
  /text             UTF-8 text
  /empty            200 without body
  /nul              a body with a zero byte in it
  /status/N         status N with a short error page
  /bytes/N          N bytes of a fixed pattern (byte i is i % 251)
  /truncated/N      announces N bytes, sends half of them and closes
  /slow/N           N bytes in ten pieces, 50 ms apart
  /headers          a few header lines with odd spacing
  /stall/N          announces N bytes, sends half of them and then nothing (the connection stays
                    open until the client gives up or STALL_SECONDS pass)
  /trickle/N/MS     N bytes in pieces of 64, one every MS milliseconds: slow but never stalled
A POST to /stall reads the whole request and then never answers.
With --abort-handshakes N the first N TLS handshakes get a fatal alert instead of a server hello.
"""
import argparse
import hashlib
import json
import os
import re
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_common import EventLog, exit_with_parent, write_port_file  # noqa: E402

TEXT_BODY = "Grüße aus Köln ✓ – plain UTF-8".encode("utf-8")
KEEP_TEXT_LIMIT = 1 << 20
# A TLS 1.2 record carrying a fatal handshake_failure alert.
# How long a stalled answer keeps its connection open at most.
STALL_SECONDS = 120
FATAL_ALERT = bytes([0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28])


def pattern_bytes(n):
    block = bytes(i % 251 for i in range(251))
    reps = n // 251 + 1
    return (block * reps)[:n]


class FormPart:
    def __init__(self, headers):
        self.headers = headers
        disposition = headers.get("content-disposition", "")
        m = re.search(r'\bname="([^"]*)"', disposition)
        self.name = m.group(1) if m else None
        m = re.search(r'\bfilename="([^"]*)"', disposition)
        self.filename = m.group(1) if m else None
        self.size = 0
        self.sha = hashlib.sha256()
        self.kept = bytearray()

    def add(self, data):
        self.size += len(data)
        self.sha.update(data)
        if len(self.kept) < KEEP_TEXT_LIMIT:
            self.kept += data[: KEEP_TEXT_LIMIT - len(self.kept)]

    def summary(self):
        out = {"name": self.name, "filename": self.filename, "headers": self.headers,
               "size": self.size, "sha256": self.sha.hexdigest()}
        if self.size <= KEEP_TEXT_LIMIT:
            out["value"] = bytes(self.kept).decode("utf-8", errors="replace")
        return out


class MultipartParser:
    """Incremental multipart/form-data parser: memory stays bounded by one network block."""

    def __init__(self, boundary):
        self.delim = b"--" + boundary
        self.body_delim = b"\r\n" + self.delim
        self.buf = bytearray()
        self.state = "preamble"
        self.parts = []
        self.current = None
        self.error = None

    def feed(self, data):
        self.buf += data
        while self.state not in ("done", "error") and self._step():
            pass

    def _step(self):
        if self.state == "preamble":
            i = self.buf.find(self.delim)
            if i < 0:
                del self.buf[: max(0, len(self.buf) - len(self.delim))]
                return False
            after = i + len(self.delim)
            if len(self.buf) < after + 2:
                return False
            tail = bytes(self.buf[after: after + 2])
            if tail == b"--":
                self.state = "done"
                return False
            if tail != b"\r\n":
                self.state, self.error = "error", "bad boundary line"
                return False
            del self.buf[: after + 2]
            self.state = "headers"
            return True
        if self.state == "headers":
            i = self.buf.find(b"\r\n\r\n")
            if i < 0:
                return False
            headers = {}
            for line in bytes(self.buf[:i]).decode("utf-8", errors="replace").split("\r\n"):
                if ":" in line:
                    k, v = line.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            del self.buf[: i + 4]
            self.current = FormPart(headers)
            self.state = "body"
            return True
        if self.state == "body":
            i = self.buf.find(self.body_delim)
            if i < 0:
                keep = len(self.body_delim) - 1
                if len(self.buf) > keep:
                    take = len(self.buf) - keep
                    self.current.add(bytes(self.buf[:take]))
                    del self.buf[:take]
                return False
            self.current.add(bytes(self.buf[:i]))
            self.parts.append(self.current)
            self.current = None
            del self.buf[: i + 2]
            self.state = "preamble"
            return True
        return False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kvtest/1"

    def log_message(self, fmt, *args):
        pass

    def _record(self, **extra):
        self.server.events.add(method=self.command, path=self.path,
                               headers={k.lower(): v for k, v in self.headers.items()}, **extra)

    def _send(self, status, body, content_type="text/plain; charset=utf-8", close=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def _send_half(self, n):
        """Announces `n` bytes and sends the first half of them."""
        self.send_response(200)
        self.send_header("Content-Length", str(n))
        self.end_headers()
        self.wfile.write(pattern_bytes(n // 2))
        self.wfile.flush()

    def _stall(self):
        """Holds the connection without sending anything until the client closes it."""
        self.close_connection = True
        self.connection.settimeout(1.0)
        end = time.time() + STALL_SECONDS
        while time.time() < end:
            try:
                if self.connection.recv(1) == b"":
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def _body_chunks(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return
                remaining = size
                while remaining:
                    data = self.rfile.read(min(remaining, 1 << 18))
                    if not data:
                        return
                    remaining -= len(data)
                    yield data
                self.rfile.readline()
        else:
            remaining = int(self.headers.get("Content-Length", "0"))
            while remaining > 0:
                data = self.rfile.read(min(remaining, 1 << 18))
                if not data:
                    return
                remaining -= len(data)
                yield data

    def do_POST(self):
        content_type = self.headers.get("Content-Type", "")
        m = re.search(r'boundary="?([^";]+)"?', content_type)
        total = 0
        parser = MultipartParser(m.group(1).encode()) if m else None
        for data in self._body_chunks():
            total += len(data)
            if parser:
                parser.feed(data)
        parts = [p.summary() for p in parser.parts] if parser else []
        complete = bool(parser) and parser.state == "done"
        self._record(body_size=total, parts=parts, multipart_complete=complete)
        if self.path.split("?", 1)[0] == "/stall":
            return self._stall()
        answer = json.dumps({"parts": parts, "body_size": total,
                             "multipart_complete": complete}).encode()
        self._send(200, answer, "application/json")

    def do_GET(self):
        self._record()
        path = self.path.split("?", 1)[0]
        if path == "/text":
            return self._send(200, TEXT_BODY)
        if path == "/empty":
            return self._send(200, b"")
        if path == "/nul":
            return self._send(200, b"before\x00after")
        if path == "/headers":
            body = b"ok"
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type:   text/html \r\n"
                             b"Content-Length: 2\r\n\r\n" + body)
            return
        m = re.fullmatch(r"/status/(\d+)", path)
        if m:
            code = int(m.group(1))
            return self._send(code, ("error page %d" % code).encode())
        m = re.fullmatch(r"/bytes/(\d+)", path)
        if m:
            return self._send(200, pattern_bytes(int(m.group(1))), "application/octet-stream")
        m = re.fullmatch(r"/truncated/(\d+)", path)
        if m:
            self._send_half(int(m.group(1)))
            self.close_connection = True
            return
        m = re.fullmatch(r"/stall/(\d+)", path)
        if m:
            self._send_half(int(m.group(1)))
            return self._stall()
        m = re.fullmatch(r"/trickle/(\d+)/(\d+)", path)
        if m:
            body = pattern_bytes(int(m.group(1)))
            pause = int(m.group(2)) / 1000.0
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for i in range(0, len(body), 64):
                self.wfile.write(body[i: i + 64])
                self.wfile.flush()
                time.sleep(pause)
            return
        m = re.fullmatch(r"/slow/(\d+)", path)
        if m:
            body = pattern_bytes(int(m.group(1)))
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            step = max(1, len(body) // 10)
            for i in range(0, len(body), step):
                self.wfile.write(body[i: i + step])
                self.wfile.flush()
                time.sleep(0.05)
            return
        return self._send(404, b"no such page")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, address, events, tls_context, abort_handshakes):
        super().__init__(address, Handler)
        self.events = events
        self.tls_context = tls_context
        self.aborts_left = abort_handshakes
        self.lock = threading.Lock()

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread.
        if self.tls_context is not None:
            with self.lock:
                abort = self.aborts_left > 0
                if abort:
                    self.aborts_left -= 1
            if abort:
                self.events.add(event="handshake-aborted")
                try:
                    request.settimeout(5)
                    request.recv(4096)
                    request.sendall(FATAL_ALERT)
                except OSError:
                    pass
                return
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self.events.add(event="handshake-failed", reason=str(e))
                return
        super().finish_request(request, client_address)

    def shutdown_request(self, request):
        try:
            request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        request.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--abort-handshakes", type=int, default=0)
    args = parser.parse_args()
    exit_with_parent()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    events = EventLog(os.path.join(args.dir, "requests.jsonl"))
    server = Server(("127.0.0.1", 0), events, context, args.abort_handshakes)
    write_port_file(args.dir, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()

"""HTTPS listeners of the stand-in (and one plain HTTP listener, for the documents a provider
names by an http address) and the routing of their requests.

POST /kessvo2.php   the provider's protocol script (provider_ops)
POST /              the lookup service (lookup_ops)
GET  /ads.php, /ads/ the advertising service and its images (ads)
GET  ...            phpAutoLogin.php, portal pages, connCheck.html, enforced documents (portal)
*    /admin/...     the admin endpoint (admin)
Every listener serves every route; the request log records which address was asked.
"""

import json
import socket
import socketserver
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import faults as fault_kinds
from admin import Admin
from ads import Ads
from faults import Faults
from lookup_ops import LookupService
from multipart import FormError, parse_form
from portal import Portal
from provider_ops import ProtocolError, Provider, Request, malformed, parse_json

MAX_BODY = 1 << 31


class App:
    """Everything one stand-in process serves, shared by its listeners."""

    def __init__(self, store):
        self.store = store
        self.faults = Faults()
        self.provider = Provider(store)
        self.lookup = LookupService(store)
        self.portal = Portal(store)
        self.ads = Ads()
        self.admin = Admin(self)
        self.listeners = []
        self.stopped = threading.Event()

    def summary(self):
        s = self.store
        with s.lock:
            return {"url": s.base_url, "providerUrl": s.base_url,
                    "lookupUrls": self.lookup_urls(), "providerData": s.keys.provider_data,
                    "clearingKeyIds": sorted(s.keys.clearing),
                    "accounts": [a.username for a in s.seed.accounts],
                    "sessions": len(s.sessions), "transactions": len(s.transactions),
                    "outbox": len(s.outbox), "requests": len(s.requests)}

    def lookup_urls(self):
        return ["https://%s:%d/" % l.server_address[:2] for l in self.listeners[1:] if l.tls]

    def clear(self):
        s = self.store
        with s.lock:
            for items in (s.sessions, s.web_sessions, s.auto_logins):
                items.clear()
            for items in (s.transactions, s.outbox, s.signed_auths, s.resets, s.lookups,
                          s.requests):
                items.clear()

    def request_shutdown(self):
        threading.Thread(target=self.stop, daemon=True).start()

    def stop(self):
        for listener in self.listeners:
            listener.shutdown()
            listener.server_close()
        self.stopped.set()

    # --- serving ------------------------------------------------------------------------------

    def listen(self, address, port, tls_context):
        server = Listener((address, port), Handler)
        server.app = self
        server.tls = tls_context
        self.listeners.append(server)
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                         daemon=True).start()
        return server


class Listener(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def server_bind(self):
        # HTTPServer.server_bind asks the system's resolver for the name of the address
        # (socket.getfqdn), a query that leaves the machine; the stand-in stays on loopback.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Answers go out at once instead of waiting for the peer's acknowledgement (Nagle).
    disable_nagle_algorithm = True
    server_version = "kessvo-standin/1"
    timeout = 60

    # TLS: the handshake runs in the request's own thread, not in the accepting one. The plain
    # listener has none.
    def setup(self):
        self.handshake_ok = True
        if self.server.tls is None:
            return super().setup()
        self.request = self.server.tls.wrap_socket(self.request, server_side=True,
                                                   do_handshake_on_connect=False)
        self.request.settimeout(self.timeout)
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError):
            self.handshake_ok = False
        super().setup()

    def handle(self):
        if self.handshake_ok:
            try:
                super().handle()
            except (ssl.SSLError, ConnectionError, socket.timeout):
                pass

    def log_message(self, fmt, *args):
        pass  # the admin request log is the record

    @property
    def app(self):
        return self.server.app

    def host(self):
        return "%s:%d" % self.request.getsockname()[:2]

    # --- HTTP plumbing -----------------------------------------------------------------------

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("bad Content-Length")
        return self.rfile.read(length)

    def send(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_json(self, obj, status=200):
        self.send(status, "application/json; charset=utf-8",
                  json.dumps(obj, separators=(",", ":")).encode("utf-8"))

    def drop(self):
        """Ends the connection without any answer."""
        self.close_connection = True
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    # --- methods -----------------------------------------------------------------------------

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path.startswith("/admin/") or path == "/admin":
            return self.admin(path, query, b"")
        if path == "/ads.php" or path.startswith("/ads/"):
            status, ctype, body, op = self.app.ads.get(path, query, self.headers.get("Host", ""))
        else:
            status, ctype, body, op = self.app.portal.get(path, query)
        self.app.store.log_request({"time": time.time(), "host": self.host(), "method": "GET",
                                    "path": path, "query": query, "op": op, "status": status})
        if self.apply_before_faults(op, text_answers=True):
            return
        self.send(status, ctype, body)

    def do_DELETE(self):
        path, _, query = self.path.partition("?")
        if path.startswith("/admin/"):
            return self.admin(path, query, self.read_body())
        self.send(404, "text/plain", b"not found")

    def do_POST(self):
        path, _, query = self.path.partition("?")
        body = self.read_body()
        if path.startswith("/admin/"):
            return self.admin(path, query, body)
        if path not in ("/kessvo2.php", "/"):
            return self.send(404, "text/plain", b"not found")
        entry = {"time": time.time(), "host": self.host(), "method": "POST", "path": path,
                 "query": query, "op": ""}
        try:
            fields = parse_form(self.headers.get("Content-Type"), body)
            entry["fields"] = {n: {"size": len(p.data), "filename": p.filename,
                                   "contentType": p.content_type} for n, p in fields.items()}
            if "data" not in fields:
                raise malformed("the form has no field \"data\"")
            entry["data"] = fields["data"].text()
            data = parse_json(entry["data"], "the field \"data\"")
            op = data.get("op") if isinstance(data, dict) else None
            if not isinstance(op, str):
                raise malformed("the request names no op")
            entry["op"] = op
        except (FormError, ProtocolError) as e:
            error = e if isinstance(e, ProtocolError) else malformed(str(e))
            return self.finish_post(entry, error.answer())
        if self.apply_before_faults(op, entry=entry):
            return
        try:
            if path == "/":
                answer = self.app.lookup.handle(op, data, self.host())
            else:
                answer = self.app.provider.handle(Request(op, data, fields, query, self.host()))
        except ProtocolError as e:
            answer = e.answer()
        fault = self.app.faults.take(op, fault_kinds.AFTER)
        if fault:
            entry["fault"] = fault["kind"]
            if fault["kind"] == "bad_mac":
                answer = fault_kinds.break_mac(answer, fault.get("mode", "digit"))
            else:
                answer = fault_kinds.break_signature(answer)
        self.finish_post(entry, answer)

    def finish_post(self, entry, answer):
        entry["status"] = answer.get("status")
        if "code" in answer:
            entry["code"] = answer["code"]
        self.app.store.log_request(entry)
        self.send_json(answer)

    def apply_before_faults(self, op, entry=None, text_answers=False):
        """Runs a slow fault and a fault that replaces the answer; True when it answered."""
        slow = self.app.faults.take(op, fault_kinds.AROUND)
        if slow:
            time.sleep(float(slow.get("seconds", 2)))
        fault = self.app.faults.take(op, fault_kinds.BEFORE)
        if fault is None:
            return False
        kind = fault["kind"]
        if entry is not None:
            entry["fault"] = kind
            entry["status"] = kind
            self.app.store.log_request(entry)
        if kind == "drop":
            self.drop()
        elif kind == "empty":
            self.send(200, "application/json", b"")
        elif kind == "garbage":
            self.send(200, "text/html", b"<html>Service temporarily unavailable</html>")
        else:
            answer = {"status": fault.get("status", "ERROR")}
            code = 15 if kind == "rate_limit" else fault.get("code", 99)
            if code is not None:
                answer["code"] = code
            if kind == "error" and "desc" in fault:
                answer["desc"] = fault["desc"]
            elif kind == "rate_limit":
                answer["desc"] = "rate limit"
            if text_answers:
                self.send(200, "text/plain", ("ERROR|%s" % code).encode("utf-8"))
            else:
                self.send_json(answer)
        return True

    def admin(self, path, query, body):
        status, answer = self.app.admin.handle(self.command, path, query, body)
        self.send_json(answer, status)

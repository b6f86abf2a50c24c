"""A small independent client of the provider protocol, for the stand-in's own tests.

It speaks the wire forms from the client's side (connect, login with the Diffie-Hellman key
agreement, the encrypted envelope, registration and key request) and writes containers in the
.kvc form, with Python's own crypto, so that the stand-in and the strict container reader can be
tested without the library.
"""

import datetime
import http.client
import io
import json
import os
import secrets
import ssl
import urllib.parse
import zipfile

import kvc
import kvcrypto as kc

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.path.join(HERE, "..", "keys")


def read_key_file(name):
    with open(os.path.join(KEYS, name), encoding="utf-8") as f:
        return f.read().strip()


def multipart(fields):
    """(content type, body) of a form post; fields: name -> str (text) or (filename, bytes)."""
    boundary = "kvtest" + secrets.token_hex(12)
    out = io.BytesIO()
    for name, value in fields.items():
        out.write(b"--" + boundary.encode() + b"\r\n")
        if isinstance(value, tuple):
            filename, data = value
            out.write(('Content-Disposition: form-data; name="%s"; filename="%s"\r\n'
                       'Content-Type: application/octet-stream\r\n\r\n'
                       % (name, filename)).encode("utf-8"))
        else:
            data = value.encode("utf-8")
            out.write(('Content-Disposition: form-data; name="%s"\r\n\r\n' % name).encode())
        out.write(data + b"\r\n")
    out.write(b"--" + boundary.encode() + b"--\r\n")
    return "multipart/form-data; boundary=" + boundary, out.getvalue()


class HttpAnswer:
    def __init__(self, status, body):
        self.status = status
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


def request(url, ca_file, method="GET", fields=None, body=None, timeout=30):
    """One HTTPS request (plain HTTP for an http:// URL); raises OSError (or http.client errors)
    when the connection fails."""
    parts = urllib.parse.urlsplit(url)
    if parts.scheme == "http":
        conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout)
    else:
        ctx = ssl.create_default_context(cafile=ca_file)
        conn = http.client.HTTPSConnection(parts.hostname, parts.port, context=ctx,
                                           timeout=timeout)
    headers = {}
    if fields is not None:
        headers["Content-Type"], body = multipart(fields)
    elif body is not None:
        headers["Content-Type"] = "application/json"
    path = parts.path or "/"
    if parts.query:
        path += "?" + parts.query
    try:
        conn.request(method, path, body=body, headers=headers)
        answer = conn.getresponse()
        return HttpAnswer(answer.status, answer.read())
    finally:
        conn.close()


class Refused(Exception):
    """The provider answered with a status other than OK."""

    def __init__(self, answer):
        super().__init__("%s %s %s" % (answer.get("status"), answer.get("code"),
                                       answer.get("desc")))
        self.answer = answer
        self.code = answer.get("code")


def identity_fields(text=None):
    return kc.parse_identity_text(text if text is not None
                                  else read_key_file("default_identity.txt"))


class Client:
    """One provider session of one account."""

    def __init__(self, facts):
        self.facts = facts
        self.url = facts["providerUrl"]
        self.ca = facts["caFile"]
        self.sid = ""
        self.session_key = ""
        self.provider_version = ""
        self.identity = None
        self.account = None

    # --- transport ------------------------------------------------------------------------

    def post(self, data, query="", extra=None, url=None):
        """Posts the JSON `data` (and extra form fields); the decoded JSON answer."""
        fields = {"data": json.dumps(data, separators=(",", ":"))}
        fields.update(extra or {})
        target = url or (self.url + "/kessvo2.php" + ("?" + query if query else ""))
        return request(target, self.ca, "POST", fields=fields).json()

    def call(self, data, extra=None):
        answer = self.post(data, self.sid, extra)
        if answer.get("status") != "OK":
            raise Refused(answer)
        return answer

    def admin(self, method, path, body=None):
        raw = None if body is None else json.dumps(body).encode("utf-8")
        answer = request(self.facts["adminUrl"] + path, self.ca, method, body=raw)
        return answer.json()

    # --- provider trust, connect and login -------------------------------------------------

    def provider_key(self):
        """The provider key from the provider data, after checking lookup key 1's signature."""
        index, sig, key = self.facts["providerData"].split("|")[:3]
        if index != "1" or not kc.rsa_verify(read_key_file("lookup1_public.hex"), key, sig):
            raise AssertionError("the provider data are not signed by lookup key 1")
        return key

    def connect(self):
        salt = kc.random_hex(256)
        answer = self.post({"op": "connect", "salt": salt, "appVersion": "2.0.0.x86_64",
                            "appName": "sdk", "deviceName": "testhost",
                            "deviceHash": kc.sha1_hex("machine"), "os": "linux",
                            "cipherList": [1], "protoVersion": 1})
        if answer.get("status") != "OK":
            raise Refused(answer)
        signed = kc.sha256_hex("%d:1:%s:%s" % (answer["chosenCipher"], salt,
                                                answer["remainder"]))
        if not kc.rsa_verify(self.provider_key(), signed, answer["providerSig"]):
            raise AssertionError("the provider signature of connect does not verify")
        self.sid = answer["webSessionId"]
        self.provider_version = answer["providerVersion"]
        return answer

    def login(self, username, password, identity_text=None, key_id=None, identity_hash=None):
        """connect + login; identity_text None means the built-in default identity."""
        connect = self.connect()
        self.identity = identity_fields(identity_text)
        x = kc.parse_remainder(connect["remainder"])
        secret = int(kc.random_hex(1536), 16)
        y = kc.remainder_text(pow(kc.DH_G, secret, kc.DH_P))
        key = kc.dh_session_key(x, secret)
        if key_id is None:
            key_id = int(self.identity["UserID"])
        data = {"username": username, "password": password, "NtUsername": "tester",
                "NtHostname": "testhost", "keyId": key_id}
        if key_id > 1:
            data["identityHash"] = (identity_hash if identity_hash is not None
                                    else kc.identity_hash(self.identity))
        iv = kc.random_hex(128)
        enc = kc.encrypt_string("cbc-aes-256", json.dumps(data), key, iv)
        mac = kc.sha256_hex(iv + ":" + enc + ":" + connect["remainder"] + ":" + y)
        answer = self.call({"op": "login", "remainder": y, "iv": iv, "encData": enc,
                            "clientSig": kc.rsa_sign(self.identity["PrivateKey"], mac)})
        self.session_key = key
        self.account = json.loads(kc.decrypt_string("cbc-aes-256", answer["encData"], key,
                                                    answer["iv"]))
        return self.account

    # --- the envelope ---------------------------------------------------------------------

    def envelope(self, op, inner):
        iv = kc.random_hex(128)
        enc = kc.encrypt_string("cbc-aes-256", json.dumps(inner), self.session_key, iv)
        sig = kc.sha256_hex(":".join((op, iv, enc, self.session_key)))
        return {"op": op, "iv": iv, "encData": enc, "sig": sig}

    def check_mac(self, answer, member="encData"):
        mac = kc.sha256_hex(":".join((answer["status"], answer["iv"], answer[member],
                                      self.session_key)))
        if answer.get("sig") != mac:
            raise AssertionError("the answer MAC does not match")

    def open_answer(self, answer):
        self.check_mac(answer)
        return json.loads(kc.decrypt_string("cbc-aes-256", answer["encData"], self.session_key,
                                            answer["iv"]))

    def plain_decrypted(self, op):
        """A plain request whose answer comes encrypted (getuserdata, getMetrics, ...)."""
        return self.open_answer(self.call({"op": op}))

    def encrypted(self, op, inner, extra=None, decrypt=False):
        answer = self.call(self.envelope(op, inner), extra)
        return self.open_answer(answer) if decrypt else answer

    # --- transactions ---------------------------------------------------------------------

    def register(self, container, message_key, recipients=None, subject="", protocol=None,
                 days=0, comm_address="", token=None, upload=None, clearing_key_id="6"):
        """newTransaction for a container (bytes) or a digest hash (text); the tids."""
        container_hash = (container if isinstance(container, str)
                          else kc.digest("sha-256", container))
        own = secrets.token_bytes(32)
        clearing = kc.x25519_key(read_key_file("clearing6_public.zb32"))
        inner = {"recipientAddress": recipients if recipients is not None
                 else (kvc.Container(container).header["Recipient"]),
                 "subject": subject, "keyAndHash": kc.seal(message_key + container_hash, own,
                                                           clearing),
                 "days": days, "commAddress": comm_address, "clearingKeyId": clearing_key_id}
        if protocol:
            inner["protocol"] = protocol
        if token:
            inner["token"] = token
        extra = None
        if upload:
            inner["files"], extra = self._upload(upload)
        return self.encrypted("newTransaction", inner, extra)["tids"]

    def _upload(self, upload):
        """upload: list of (displayName, bytes, meta list)."""
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            for k, (name, data, _) in enumerate(upload, 1):
                z.writestr("f%d-%s" % (k, name), data)
        plain = buf.getvalue()
        iv = kc.random_hex(128)
        files = {"f%d" % k: {"displayName": name, "meta": meta}
                 for k, (name, _, meta) in enumerate(upload, 1)}
        files["iv"] = iv
        files["sig"] = kc.sha256_hex(kc.digest("sha-256", plain) + ":" + self.session_key)
        sealed = kc.encrypt_bytes("cbc-aes-256", plain, self.session_key, iv)
        return files, {"file": ("kessvo.zip.enc", sealed)}

    def request_key(self, container, recipients_hash=None, sender_hash=None, protocol=None):
        """requestKey for container bytes: (message key, tid)."""
        c = kvc.Container(container)
        own = secrets.token_bytes(32)
        proof = c.container_hash + (c.sender_identity_hash() if sender_hash is None
                                    else sender_hash)
        block = kc.seal(proof, own, kc.x25519_key(read_key_file("clearing6_public.zb32")))
        answer = self.encrypted("requestKey", {
            "clearingKeyId": "6",
            "recipientsHash": c.recipients_hash() if recipients_hash is None else recipients_hash,
            "cKeyAndHash": block,
            "protocol": c.protocol() if protocol is None else protocol}, decrypt=True)
        sender, key = kc.open_block(answer["messageKey"], own)
        if sender != kc.x25519_key(read_key_file("clearing6_public.zb32")):
            raise AssertionError("the message key does not come from the clearing key")
        return key, answer["tid"]


# --- writing containers ---------------------------------------------------------------------

def _zip_one(name, data):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        info = zipfile.ZipInfo(os.path.basename(name), datetime.datetime.now().timetuple()[:6])
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o100644 << 16
        z.writestr(info, data)
    return buf.getvalue()


def compose(body, identity, recipients, attachments=(), enforced=(), subject="test",
            type_="velmo", sender="", sender_address="", html=False):
    """(container bytes, message key) in the form the library writes.
    attachments / enforced: lists of (file name, bytes)."""
    body_hash = kc.sha256_hex(body)
    message_key = kc.xor_hex(kc.random_hex(256), body_hash)
    iv = kc.random_hex(128)
    body_name = "body.htm" if html else "body.asc"
    entries = [(body_name, kvc.BOM + body.encode("utf-8"), "")]
    entries += [(n, d, "") for n, d in attachments] + [(n, d, "E") for n, d in enforced]
    header = [("Type", type_), ("Recipient", recipients), ("Sender", sender),
              ("SenderAddress", sender_address), ("SenderInfo", ""),
              ("Cipher", "cbc-aes-256|" + iv), ("Subject", subject),
              ("BodyFormat", "HTML" if html else "ASCII"), ("BodyFilename", body_name),
              ("CreationDate", datetime.datetime.now().strftime("%Y/%m/%d %H:%M:%S")),
              ("Certificate", kc.certificate_text(identity)), ("FileCount", str(len(entries)))]
    parts, offset = [], 0
    for i, (name, data, flags) in enumerate(entries, 1):
        ext = kvc.extension(name)
        if kvc.should_zip(name, len(data)):
            stored, flags = _zip_one(name, data), flags + "Z"
        else:
            stored = data
        sealed = kc.encrypt_bytes("cbc-aes-256", stored, message_key, iv)
        header += [("Fcap_%d" % i, kc.encrypt_string("cbc-aes-256", name, message_key, iv)),
                   ("Fext_%d" % i, ext), ("Fnam_%d" % i, "part_%d.%s" % (i - 1, ext)),
                   ("Flag_%d" % i, flags + "A"), ("Offs_%d" % i, str(offset)),
                   ("Lgth_%d" % i, str(len(sealed))), ("Fsiz_%d" % i, str(len(data)))]
        parts.append(sealed)
        offset += len(sealed)
    text = "".join("%s=%s\n" % kv for kv in header).encode("utf-8")
    return text + b"\xff" + b"".join(parts), message_key

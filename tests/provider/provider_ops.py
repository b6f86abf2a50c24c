"""The provider's protocol script ("kessvo2.php"): every operation the library posts to it.

Each request is the JSON text of the form field "data". Operations that need a session find it
by the request's query, which is the web session id handed out by connect ("sid=<32 hex>").
A refused request answers {"status": "ERROR", "code": N, "desc": text}:

   10  unknown account, wrong password or identity, default identity not allowed
   18  an old password of the account
   15  rate limit (fault switch only)
   20  no transaction for the container hash, hash list or protocol mismatch, expired, unknown
       invoice digest
   23  the sender identity hash of the proof differs from the registered sender's
   25  the caller is not a recipient of the transaction
   30  the account has no identity file to deliver
   43  the identity may not register signed invoices ("A", "B": AuthLevel 3 / own identity)
   44  the identity may not register payment requests ("P": AuthLevel 3)
   59  anything malformed: missing or mistyped members, bad request MAC, a signature that does
       not verify, a block that does not open, wrong envelope direction
   66  the query names no session, or the session has not logged in
   72  an e-mail address that is not one
"""

import base64
import binascii
import io
import json
import re
import secrets
import time
import zipfile

import kvcrypto as kc

OLD_PROTOCOL_VERSION = (4, 1, 2)
CIPHER_ID = 1
PROTOCOLS = ("", "A", "B", "C", "P")
TYPE_PROTOCOLS = {"": "", "C": "C", "A": "A", "P": "P"}
EMAIL = re.compile(r"^[^@\s;,|]+@[^@\s;,|]+\.[^@\s;,|.]+$")


class ProtocolError(Exception):
    def __init__(self, code, desc, status="ERROR"):
        super().__init__(desc)
        self.code = code
        self.desc = desc
        self.status = status

    def answer(self):
        return {"status": self.status, "code": self.code, "desc": self.desc}


def malformed(desc):
    return ProtocolError(59, desc)


def version_tuple(text):
    """Version fields as integers ("V" and "v" removed, "-" and "_" count as ".")."""
    text = text.replace("V", "").replace("v", "").replace("-", ".").replace("_", ".")
    fields = []
    for f in text.split(".") if text else []:
        fields.append(int(f) if f.isdigit() else 0)
    return tuple(fields)


def is_old_provider(version):
    a, b = list(version_tuple(version)), list(OLD_PROTOCOL_VERSION)
    n = max(len(a), len(b))
    return not version or a + [0] * (n - len(a)) < b + [0] * (n - len(b))


_TYPES = {str: "a string", int: "an integer", list: "an array", dict: "an object",
          bool: "a boolean"}


def members(obj, where, required, optional=None):
    """Checks that obj has exactly the required members (and perhaps the optional ones), each
    of its JSON type; returns obj."""
    optional = optional or {}
    if not isinstance(obj, dict):
        raise malformed(where + " is not a JSON object")
    for name in obj:
        if name not in required and name not in optional:
            raise malformed("%s has an unexpected member %r" % (where, name))
    for name, kind in list(required.items()) + list(optional.items()):
        if name not in obj:
            if name in required:
                raise malformed("%s lacks %r" % (where, name))
            continue
        value = obj[name]
        if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
            raise malformed("%s member %r is not %s" % (where, name, _TYPES[kind]))
    return obj


def hex_member(value, digits, name):
    if len(value) != digits or kc.hex_bytes(value) is None:
        raise malformed("%s must be %d hexadecimal digits" % (name, digits))
    return value


def parse_json(text, where):
    def refuse(constant):
        raise ValueError("not JSON: " + constant)

    try:
        return json.loads(text, parse_constant=refuse)
    except ValueError as e:
        raise malformed("%s is not JSON: %s" % (where, e)) from e


def valid_address(address):
    return bool(EMAIL.match(address))


def recipient_hashes(recipients):
    """First four hex digits of the SHA-256 of each trimmed, lower-cased address."""
    fields = recipients.replace(",", ";").split(";")
    return [kc.sha256_hex(f.strip().lower())[:4] for f in fields]


class Request:
    def __init__(self, op, data, fields, query, host):
        self.op = op
        self.data = data
        self.fields = fields
        self.query = query
        self.host = host
        self.session = None


class Provider:
    """The operations of kessvo2.php over one Store."""

    def __init__(self, store):
        self.store = store
        # op: (method, request encrypted, needs a logged-in session)
        self.ops = {
            "connect": (self.connect, False, False),
            "login": (self.login, False, False),
            "disconnect": (self.disconnect, False, False),
            "getuserdata": (self.get_user_data, False, True),
            "getMetrics": (self.get_metrics, False, True),
            "getWebSession": (self.get_web_session, False, True),
            "requestEnforced": (self.request_enforced, False, True),
            "sendEmail": (self.send_email, True, True),
            "signedauthentication": (self.signed_authentication, True, True),
            "requestIdentity": (self.request_identity, False, True),
            "newTransaction": (self.new_transaction, True, True),
            "requestKey": (self.request_key, True, True),
            "getConfiguration": (self.get_configuration, False, False),
            "validatetarvel": (self.validate_tarvel, False, False),
        }

    @property
    def config(self):
        return self.store.seed.provider

    def handle(self, request):
        entry = self.ops.get(request.op)
        if entry is None:
            raise malformed("unknown operation %r" % request.op)
        method, encrypted, needs_session = entry
        if needs_session:
            request.session = self.store.session(request.query)
            if request.session is None or not request.session.connected:
                raise ProtocolError(66, "no logged-in session for this request")
        if encrypted:
            inner = self.open_request(request.session, request.data)
            return method(request, inner)
        return method(request, request.data)

    # --- the envelope ---------------------------------------------------------------------

    def open_request(self, session, data):
        members(data, "the encoded request", {"op": str, "iv": str, "encData": str, "sig": str})
        key = session.session_key
        mac = kc.sha256_hex(":".join((data["op"], data["iv"], data["encData"], key)))
        if data["sig"] != mac:
            raise malformed("the request MAC does not match")
        hex_member(data["iv"], 32, "iv")
        try:
            plain = kc.decrypt_string("cbc-aes-256", data["encData"], key, data["iv"])
        except kc.CryptoError as e:
            raise malformed("encData does not decrypt: %s" % e) from e
        return parse_json(plain, "the decrypted request")

    @staticmethod
    def seal_answer(session, obj):
        iv = kc.random_hex(128)
        enc = kc.encrypt_string("cbc-aes-256", json.dumps(obj, separators=(",", ":")),
                                session.session_key, iv)
        sig = kc.sha256_hex("OK:" + iv + ":" + enc + ":" + session.session_key)
        return {"status": "OK", "iv": iv, "encData": enc, "sig": sig}

    # --- connect, login, disconnect ---------------------------------------------------------

    def connect(self, request, data):
        members(data, "connect", {"op": str, "salt": str, "appVersion": str, "appName": str,
                                  "deviceName": str, "deviceHash": str, "os": str,
                                  "cipherList": list, "protoVersion": int})
        hex_member(data["salt"], 64, "salt")
        hex_member(data["deviceHash"], 40, "deviceHash")
        if data["os"] not in ("linux", "mac", "windows", "unknown"):
            raise malformed("unknown os word %r" % data["os"])
        if CIPHER_ID not in data["cipherList"] or data["protoVersion"] != 1:
            raise malformed("cipher 1 and protocol version 1 are required")
        secret = 2 + secrets.randbelow(kc.DH_Q - 3)
        x = kc.remainder_text(pow(kc.DH_G, secret, kc.DH_P))
        session = self.store.new_session(secret, x, data["salt"])
        session.client = {k: data[k] for k in ("appVersion", "appName", "deviceName",
                                                "deviceHash", "os")}
        signed = kc.sha256_hex("%d:%d:%s:%s" % (CIPHER_ID, CIPHER_ID, data["salt"], x))
        return {"status": "OK", "remainder": x, "chosenCipher": CIPHER_ID,
                "providerSig": kc.rsa_sign(self.store.keys.provider_private, signed),
                "providerVersion": self.config["version"], "webSessionId": session.sid}

    def login(self, request, data):
        session = self.store.session(request.query)
        if session is None or session.connected:
            raise ProtocolError(66, "login needs the session id of a fresh connect")
        try:
            self._login(session, data)
        except ProtocolError:
            self.store.drop_session(session.sid)
            raise
        account = session.account
        session.connected = True
        return self.seal_answer(session, {
            "providerName": self.config["name"], "providerId": int(self.config["id"]),
            "userRealName": account.real_name, "userMainEmail": account.email,
            "username": account.username, "memberInfo": account.member_info,
            "confChkSum": self.config["confChkSum"]})

    def _login(self, session, data):
        members(data, "login", {"op": str, "remainder": str, "iv": str, "encData": str,
                                "clientSig": str})
        try:
            y = kc.parse_remainder(data["remainder"])
        except kc.CryptoError as e:
            raise malformed("remainder: %s" % e) from e
        hex_member(data["iv"], 32, "iv")
        key = kc.dh_session_key(y, session.secret)
        try:
            plain = kc.decrypt_string("cbc-aes-256", data["encData"], key, data["iv"])
        except kc.CryptoError as e:
            raise malformed("the login data do not decrypt: %s" % e) from e
        login = parse_json(plain, "the login data")
        members(login, "the login data", {"username": str, "password": str, "NtUsername": str,
                                          "NtHostname": str, "keyId": int},
                {"identityHash": str})
        key_id = login["keyId"]
        if key_id > 1 and "identityHash" not in login:
            raise malformed("an own identity (keyId above 1) sends its identityHash")
        if key_id <= 1 and "identityHash" in login:
            raise malformed("the default identity sends no identityHash")
        account = self.store.seed.find_account(login["username"])
        if account is None:
            raise ProtocolError(10, "unknown account")
        self._check_password(account, login["password"])
        identity, public_key = self._login_identity(account, key_id, login)
        mac = kc.sha256_hex(":".join((data["iv"], data["encData"], session.remainder,
                                      data["remainder"])))
        if not kc.rsa_verify(public_key, mac, data["clientSig"]):
            raise malformed("the client signature does not verify")
        session.session_key = key
        session.account = account
        session.key_id = key_id
        session.identity = identity
        session.identity_hash = identity.hash() if identity else ""

    def _check_password(self, account, given):
        if is_old_provider(self.config["version"]):
            # old providers receive the upper-case SHA-1 hex of the password
            if given == kc.sha1_hex(account.password):
                return
            if any(given == kc.sha1_hex(p) for p in account.old_passwords):
                raise ProtocolError(18, "old password")
            raise ProtocolError(10, "wrong password")
        if given == account.password or (len(given) == 40 and
                                          given.upper() == kc.sha1_hex(account.password)):
            return
        if given in account.old_passwords:
            raise ProtocolError(18, "old password")
        raise ProtocolError(10, "wrong password")

    def _login_identity(self, account, key_id, login):
        if key_id == 1:
            if not account.allow_default_identity:
                raise ProtocolError(10, "this account does not accept the default identity")
            return None, self.store.keys.default_identity["PublicKey"]
        identity = account.identity(key_id)
        if identity is None:
            raise ProtocolError(10, "identity %d does not belong to the account" % key_id)
        if login["identityHash"] != identity.hash():
            raise ProtocolError(10, "the identity hash does not match the registered identity")
        return identity, identity.public_key

    def disconnect(self, request, data):
        members(data, "disconnect", {"op": str})
        session = self.store.session(request.query)
        if session is None:
            raise ProtocolError(66, "no session")
        self.store.drop_session(session.sid)
        return {"status": "OK"}

    # --- account requests -------------------------------------------------------------------

    def get_user_data(self, request, data):
        members(data, "getuserdata", {"op": str})
        return self.seal_answer(request.session, request.session.account.user_data_answer())

    def get_metrics(self, request, data):
        members(data, "getMetrics", {"op": str})
        return self.seal_answer(request.session, request.session.account.metrics)

    def get_web_session(self, request, data):
        members(data, "getWebSession", {"op": str})
        parameter = "ws=" + secrets.token_hex(16).upper()
        with self.store.lock:
            self.store.web_sessions[parameter] = request.session.account
        return self.seal_answer(request.session, {"sessionId": parameter})

    def request_enforced(self, request, data):
        members(data, "requestEnforced", {"op": str})
        docs = [d.entry(self.store) for d in self.store.seed.enforced]
        return self.seal_answer(request.session, {"files": docs} if docs else {})

    def send_email(self, request, inner):
        members(inner, "sendEmail", {"from": str, "to": list, "mimeSig": str})
        mime = request.fields.get("mime")
        if mime is None or "file" in request.fields:
            raise malformed("sendEmail carries the form field \"mime\" and no \"file\"")
        if kc.digest("sha-256", mime.data) != inner["mimeSig"]:
            raise malformed("mimeSig is not the SHA-256 of the MIME text")
        bad = [a for a in inner["to"] if not isinstance(a, str) or not valid_address(a)]
        if (inner["from"] and not valid_address(inner["from"])) or bad or not inner["to"]:
            raise ProtocolError(72, "invalid addresses: %s" % ", ".join(map(str, bad)))
        with self.store.lock:
            self.store.outbox.append({"account": request.session.account.username,
                                      "from": inner["from"], "to": inner["to"],
                                      "mime": mime.text()})
        return {"status": "OK"}

    def signed_authentication(self, request, inner):
        members(inner, "signedauthentication", {"signature": str, "signedFile": str,
                                                "signatureExt": str})
        try:
            signature = base64.b64decode(inner["signature"], validate=True)
            signed = base64.b64decode(inner["signedFile"], validate=True)
        except binascii.Error as e:
            raise malformed("signature or signedFile is not Base64") from e
        with self.store.lock:
            self.store.signed_auths.append({
                "account": request.session.account.username,
                "signature": inner["signature"], "signatureSize": len(signature),
                "signedFile": inner["signedFile"], "signedFileSize": len(signed),
                "signatureExt": inner["signatureExt"]})
        return {"status": "OK"}

    def request_identity(self, request, data):
        members(data, "requestIdentity", {"op": str})
        session = request.session
        identity = session.account.deliverable_identity()
        if identity is None:
            raise ProtocolError(30, "no identity file to deliver")
        iv = kc.random_hex(128)
        sealed = kc.encrypt_string("cbc-aes-256", identity.text(),
                                   kc.unlock_key(identity.unlock_code), iv)
        sig = kc.sha256_hex("OK:" + iv + ":" + sealed + ":" + session.session_key)
        return {"status": "OK", "iv": iv, "identityFile": sealed, "sig": sig}

    # --- transactions ---------------------------------------------------------------------

    def _clearing_key(self, cid):
        key = self.store.keys.clearing.get(cid)
        if key is None:
            raise malformed("clearing key %r is not held by this clearing service" % cid)
        return key

    def new_transaction(self, request, inner):
        members(inner, "newTransaction", {"recipientAddress": str, "subject": str,
                                          "keyAndHash": str, "days": int, "commAddress": str,
                                          "clearingKeyId": str},
                {"protocol": str, "token": str, "files": dict})
        session = request.session
        protocol = inner.get("protocol", "")
        if "protocol" in inner and protocol not in PROTOCOLS[1:]:
            raise malformed("protocol %r" % protocol)
        if "token" in inner and not inner["token"]:
            raise malformed("an empty token is left out")
        self._check_protocol_rights(session, protocol)
        recipients = inner["recipientAddress"].split(";") if inner["recipientAddress"] else []
        bad = [a for a in recipients if not valid_address(a)]
        if bad or not recipients:
            raise ProtocolError(72, "invalid recipients: %r" % inner["recipientAddress"])
        if inner["commAddress"] and not valid_address(inner["commAddress"]):
            raise ProtocolError(72, "invalid commAddress")
        if inner["days"] < 0:
            raise malformed("days below 0")
        cid = inner["clearingKeyId"]
        try:
            _, plain = kc.open_block(inner["keyAndHash"], self._clearing_key(cid))
        except kc.CryptoError as e:
            raise malformed("keyAndHash does not open: %s" % e) from e
        if len(plain) != 128 or kc.hex_bytes(plain) is None:
            raise malformed("keyAndHash does not carry message key and hash (128 hex digits)")
        message_key, container_hash = plain[:64], plain[64:]
        family = ("B",) if protocol == "B" else ("", "A", "C", "P")
        if self.store.transaction_by_hash(container_hash, family):
            raise malformed("this hash is registered already")
        upload = self._upload(request, session, inner.get("files"))
        t = self.store.add_transaction(
            protocol=protocol, recipients=recipients, subject=inner["subject"],
            message_key=message_key, container_hash=container_hash,
            sender_identity_hash=session.identity_hash, sender=session.account.username,
            sender_key_id=session.key_id, days=inner["days"],
            comm_address=inner["commAddress"], token=inner.get("token", ""),
            clearing_key_id=cid, upload=upload)
        return {"status": "OK", "tids": t.tids}

    @staticmethod
    def _check_protocol_rights(session, protocol):
        level = session.identity.auth_level if session.identity else 0
        if protocol in ("A", "P") and level < 3:
            raise ProtocolError(43 if protocol == "A" else 44,
                                "the identity's authentication level is below 3")
        if protocol == "B" and session.identity is None:
            raise ProtocolError(43, "signed invoices need the account's own identity")

    def _upload(self, request, session, files):
        part = request.fields.get("file")
        if files is None:
            if part is not None:
                raise malformed("a file part without a files announcement")
            return None
        if part is None:
            raise malformed("files announced without a file part")
        count = len(files) - 2
        names = ["f%d" % k for k in range(1, count + 1)]
        members(files, "files", dict({n: dict for n in names}, iv=str, sig=str))
        if count < 1:
            raise malformed("files announces no file")
        for n in names:
            members(files[n], "files." + n, {"displayName": str, "meta": list})
            if not all(isinstance(m, str) for m in files[n]["meta"]):
                raise malformed("meta texts must be strings")
        hex_member(files["iv"], 32, "files.iv")
        try:
            plain = kc.decrypt_bytes("cbc-aes-256", part.data, session.session_key,
                                     files["iv"])
        except kc.CryptoError as e:
            raise malformed("the uploaded file does not decrypt: %s" % e) from e
        expected = kc.sha256_hex(kc.digest("sha-256", plain) + ":" + session.session_key)
        if files["sig"] != expected:
            raise malformed("files.sig does not match the uploaded zip")
        try:
            with zipfile.ZipFile(io.BytesIO(plain)) as z:
                listed = z.namelist()
                contents = {n: z.read(n) for n in listed}
        except (zipfile.BadZipFile, ValueError) as e:
            raise malformed("the upload is not a zip archive: %s" % e) from e
        wanted = ["%s-%s" % (n, files[n]["displayName"]) for n in names]
        if listed != wanted:
            raise malformed("the zip holds %r, the announcement names %r" % (listed, wanted))
        return {"files": {n: files[n] for n in names}, "members": listed, "zip": plain,
                "sizes": {n: len(c) for n, c in contents.items()}}

    def request_key(self, request, inner):
        members(inner, "requestKey", {"clearingKeyId": str, "recipientsHash": list,
                                      "cKeyAndHash": str, "protocol": str})
        if not all(isinstance(h, str) for h in inner["recipientsHash"]):
            raise malformed("recipientsHash holds strings")
        session = request.session
        try:
            opener, proof = kc.open_block(inner["cKeyAndHash"],
                                          self._clearing_key(inner["clearingKeyId"]))
        except kc.CryptoError as e:
            raise malformed("cKeyAndHash does not open: %s" % e) from e
        if len(proof) not in (64, 128) or kc.hex_bytes(proof) is None:
            raise malformed("the proof carries the container hash and the sender hash")
        container_hash, sender_hash = proof[:64], proof[64:]
        t = self.store.transaction_by_hash(container_hash, ("", "A", "C", "P"))
        record = {"account": session.account.username, "granted": False}
        try:
            if t is None:
                raise ProtocolError(20, "no transaction for this container")
            t.key_requests.append(record)
            self._check_key_request(t, session, inner, sender_hash)
        except ProtocolError as e:
            record["code"] = e.code
            raise
        record["granted"] = True
        block = kc.seal(t.message_key, self.store.keys.clearing[inner["clearingKeyId"]], opener)
        mine = [a.lower() for a in t.recipients]
        tid = next((t.tids[i] for i, a in enumerate(mine)
                    if a in session.account.addresses()), t.tids[0])
        return self.seal_answer(session, {"messageKey": block, "tid": tid})

    @staticmethod
    def _check_key_request(t, session, inner, sender_hash):
        if inner["clearingKeyId"] != t.clearing_key_id:
            raise ProtocolError(20, "registered for another clearing key")
        if TYPE_PROTOCOLS.get(inner["protocol"]) != t.protocol:
            raise ProtocolError(20, "the container type does not match the registration")
        if t.expired or (t.days > 0 and time.time() > t.created + t.days * 86400):
            raise ProtocolError(20, "the transaction has expired")
        addresses = session.account.addresses()
        if not any(a.lower() in addresses for a in t.recipients):
            raise ProtocolError(25, "not a recipient of this message")
        if inner["recipientsHash"] != recipient_hashes(";".join(t.recipients)):
            raise ProtocolError(20, "the recipient list does not match the registration")
        if sender_hash != t.sender_identity_hash:
            raise ProtocolError(23, "sender information does not match the registration")

    # --- no session -----------------------------------------------------------------------

    def get_configuration(self, request, data):
        members(data, "getConfiguration", {"op": str})
        c = self.config
        return {"status": "OK", "providerData": self.store.keys.provider_data,
                "providerUrl": self.store.base_url, "providerName": c["name"],
                "providerHomepage": c["homepage"], "supportEmail": c["supportEmail"],
                "supportContact": c["supportContact"], "confChkSum": c["confChkSum"],
                "messageBodyHtml": c["messageBodyHtml"],
                "messageBodyPlain": c["messageBodyPlain"], "providerLogo": c["providerLogo"],
                "ruleServerId": c["ruleServerId"]}

    def validate_tarvel(self, request, data):
        members(data, "validatetarvel", {"op": str, "tarvelDigestHashcode": str})
        t = self.store.transaction_by_hash(data["tarvelDigestHashcode"], ("B",))
        if t is None:
            raise ProtocolError(20, "no signed invoice with this digest")
        provider_data = self.store.keys.provider_data
        name = self.config["name"]
        signed = kc.sha256_hex(provider_data + ":" + t.message_key + ":" + name)
        return {"status": "OK", "providerData": provider_data, "hashKey": t.message_key,
                "providerName": name,
                "sig": kc.rsa_sign(self.store.keys.provider_private, signed)}

"""What the stand-in keeps in memory: key material, sessions, transactions and what arrived."""

import base64
import collections
import os
import secrets
import threading
import time

import kvcrypto as kc

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_KEYS = os.path.join(HERE, "..", "keys")


def _read(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return f.read().strip()


class KeyMaterial:
    """The provider's RSA key and signed provider data, the clearing-service private keys this
    stand-in holds, the built-in default identity and the TLS files."""

    def __init__(self, folder=DEFAULT_KEYS, extra_folders=()):
        folder = os.path.abspath(folder)
        self.folder = folder
        self.provider_private = _read(folder, "provider_private.hex")
        self.provider_data = _read(folder, "provider_data.txt")
        self.provider_public = self.provider_data.split("|")[2]
        if kc.rsa_public_of(self.provider_private) != self.provider_public:
            raise ValueError("provider_data.txt does not carry the provider's public key")
        self.clearing = {}
        for f in (folder,) + tuple(extra_folders):
            for cid in ("6", "7"):
                path = os.path.join(f, "clearing%s_private.zb32" % cid)
                if os.path.exists(path):
                    self.clearing[cid] = kc.x25519_key(_read(f, os.path.basename(path)))
        self.default_identity = kc.parse_identity_text(_read(folder, "default_identity.txt"))
        self.ca_file = os.path.join(folder, "ca.pem")
        self.cert_file = os.path.join(folder, "server.pem")
        self.key_file = os.path.join(folder, "server_key.pem")

    def clearing_public(self, cid):
        return kc.zbase32_text(kc.x25519_public(self.clearing[cid]))


class Session:
    """One provider session: from connect (pending) through login (connected) to disconnect."""

    def __init__(self, sid, secret, remainder, salt):
        self.sid = sid
        self.secret = secret
        self.remainder = remainder  # x as sent
        self.salt = salt
        self.created = time.time()
        self.connected = False
        self.session_key = ""
        self.account = None
        self.key_id = 0
        self.identity = None  # seed.Identity, None for the default identity
        self.identity_hash = ""
        self.client = {}

    def info(self):
        return {"sid": self.sid, "connected": self.connected, "sessionKey": self.session_key,
                "account": self.account.username if self.account else "",
                "keyId": self.key_id, "identityHash": self.identity_hash,
                "client": self.client}


class Transaction:
    def __init__(self, number, **fields):
        self.number = number
        self.created = time.time()
        self.expired = False
        self.key_requests = []
        self.__dict__.update(fields)

    def info(self):
        upload = None
        if self.upload is not None:
            upload = {"files": self.upload["files"], "members": self.upload["members"],
                      "zipBase64": base64.b64encode(self.upload["zip"]).decode("ascii")}
        return {"tids": self.tids, "protocol": self.protocol, "recipients": self.recipients,
                "subject": self.subject, "messageKey": self.message_key,
                "containerHash": self.container_hash,
                "senderIdentityHash": self.sender_identity_hash, "sender": self.sender,
                "senderKeyId": self.sender_key_id, "days": self.days,
                "commAddress": self.comm_address, "token": self.token,
                "clearingKeyId": self.clearing_key_id, "expired": self.expired,
                "upload": upload, "keyRequests": self.key_requests}


class Store:
    """All mutable state behind one lock."""

    LOG_LIMIT = 2000

    def __init__(self, seed, keys):
        self.lock = threading.RLock()
        self.seed = seed
        self.keys = keys
        self.base_url = ""
        self.plain_url = ""  # "http://127.0.0.1:PORT", the plain listener
        self.sessions = {}
        self.web_sessions = {}  # portal session parameter -> account
        self.auto_logins = {}  # PHPSESSID value -> {"challenge", "account"}
        self.transactions = []
        self.outbox = []
        self.signed_auths = []
        self.resets = []
        self.lookups = []
        self.provider_list = None  # the text of providerlist.json; None: the default list
        self.requests = collections.deque(maxlen=self.LOG_LIMIT)
        self.tid_counter = 0

    # sessions

    def new_session(self, secret, remainder, salt):
        with self.lock:
            sid = "sid=" + secrets.token_hex(16).upper()
            session = Session(sid, secret, remainder, salt)
            self.sessions[sid] = session
            return session

    def session(self, query):
        """The session that a request's query names ("sid=..."), or None."""
        with self.lock:
            return self.sessions.get(query)

    def drop_session(self, sid):
        with self.lock:
            self.sessions.pop(sid, None)

    # transactions

    def add_transaction(self, **fields):
        with self.lock:
            self.tid_counter += 1
            n = self.tid_counter
            recipients = fields["recipients"]
            tids = ["KV%06d-%d" % (n, i + 1) for i in range(max(1, len(recipients)))]
            t = Transaction(n, tids=tids, **fields)
            self.transactions.append(t)
            return t

    def transaction_by_hash(self, container_hash, protocols=None):
        with self.lock:
            for t in self.transactions:
                if t.container_hash == container_hash and (protocols is None
                                                           or t.protocol in protocols):
                    return t
            return None

    def find_transaction(self, key):
        """By transaction id, container hash (either case) or number."""
        with self.lock:
            for t in self.transactions:
                if key in t.tids or key.upper() == t.container_hash.upper() \
                        or key == str(t.number):
                    return t
            return None

    def log_request(self, entry):
        with self.lock:
            self.requests.append(entry)

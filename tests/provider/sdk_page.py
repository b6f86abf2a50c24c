"""The provider's SDK page "sdk.php": a challenge login and the states of the account's
transactions for scripts, all by GET with plain-text answers.

  ?f=connect                                   -> "OK|<challenge>|sdksid=<32 hex>|<Base64 text>"
  ?f=login&n=USER&p=PROOF&sdksid=...           -> "OK"; "ERROR:10" for an unknown user or a wrong
                                                  proof, "ERROR:66" for an unknown session
  ?f=gettransactionstatearray&t=IDS&sdksid=... -> a JSON object, one member per id:
       {"state": "open" | "opened" | "expired", "recipient": ..., "subject": ..., "keyRequests": n}
       for the logged-in account's own transactions, {"state": "unknown"} for any other id;
       "ERROR:66" when the session is not logged in, "ERROR:59" for a malformed id list
  ?f=logout&sdksid=...                         -> "OK"
PROOF = SHA-1(SHA-1(password) + SHA-1(challenge)), each written as 40 lower-case hex digits.
IDS: transaction ids separated by ",".
"""

import base64
import hashlib
import json
import re
import secrets

IDS = re.compile(r"^[A-Za-z0-9-]+(,[A-Za-z0-9-]+)*$")


def sha1_lower(text):
    return hashlib.sha1(text.encode("utf-8")).hexdigest()


class SdkPage:
    def __init__(self, store):
        self.store = store
        self.sessions = {}  # "sdksid=..." -> {"challenge", "account"}

    def get(self, params):
        """(answer text, op name for logs and faults)."""
        def one(key):
            values = params.get(key, [])
            return values[0] if len(values) == 1 else None

        f = one("f") or ""
        handlers = {"connect": self.connect, "login": self.login,
                    "gettransactionstatearray": self.states, "logout": self.logout}
        handler = handlers.get(f)
        if handler is None:
            return "ERROR:59 unknown function", "sdk"
        return handler(one), "sdk:" + f

    def session(self, one):
        sid = one("sdksid")
        with self.store.lock:
            return self.sessions.get("sdksid=%s" % sid) if sid else None

    def connect(self, one):
        challenge = secrets.token_hex(10)
        parameter = "sdksid=" + secrets.token_hex(16).upper()
        with self.store.lock:
            self.sessions[parameter] = {"challenge": challenge, "account": None}
        note = base64.b64encode(b"kessvo stand-in SDK").decode("ascii")
        return "OK|%s|%s|%s" % (challenge, parameter, note)

    def login(self, one):
        session = self.session(one)
        if session is None:
            return "ERROR:66 no session"
        account = self.store.seed.find_account(one("n") or "")
        if account is None:
            return "ERROR:10 unknown user"
        expected = sha1_lower(sha1_lower(account.password) + sha1_lower(session["challenge"]))
        if one("p") != expected:
            return "ERROR:10 wrong proof"
        with self.store.lock:
            session["account"] = account
        return "OK"

    def states(self, one):
        session = self.session(one)
        if session is None or session["account"] is None:
            return "ERROR:66 not logged in"
        ids = one("t") or ""
        if not IDS.match(ids):
            return "ERROR:59 malformed id list"
        result = {}
        for tid in ids.split(","):
            result[tid] = self.state(tid, session["account"].username)
        return json.dumps(result, sort_keys=True)

    def state(self, tid, username):
        with self.store.lock:
            for t in self.store.transactions:
                if tid in t.tids and t.sender == username:
                    recipient = t.recipients[t.tids.index(tid)] if t.recipients else ""
                    opened = [r for r in t.key_requests
                              if r.get("granted") and self.is_recipient(r["account"], recipient)]
                    state = "expired" if t.expired else ("opened" if opened else "open")
                    return {"state": state, "recipient": recipient, "subject": t.subject,
                            "keyRequests": len(opened)}
        return {"state": "unknown"}

    def is_recipient(self, username, address):
        account = self.store.seed.find_account(username)
        return account is not None and address.strip().lower() in account.addresses()

    def logout(self, one):
        sid = one("sdksid")
        with self.store.lock:
            self.sessions.pop("sdksid=%s" % sid, None)
        return "OK"

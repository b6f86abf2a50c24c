"""The stand-in's admin endpoint for tests: JSON in, JSON out, under "/admin/" on every listener.

  GET    /admin/state                      summary: URLs, provider data, counts
  GET    /admin/accounts                   every account with its identities (private keys,
                                           identity file texts, identity hashes)
  POST   /admin/accounts                   body: one account of the seed format; answers it
  GET    /admin/accounts/NAME              one account (NAME: user name or address)
  POST   /admin/accounts/NAME              body: members to change (password, lookupStatus,
                                           resetStatus, oldPasswords, allowDefaultIdentity, ...)
  GET    /admin/sessions                   sessions with their keys
  GET    /admin/transactions               every registration (message key, container hash,
                                           recipients, sender identity hash, upload, ...)
  GET    /admin/transactions/KEY           one, by transaction id, container hash or number
  POST   /admin/transactions/KEY/expire    the clearing service stops releasing its key
  GET    /admin/outbox                     messages handed over with sendEmail
  GET    /admin/signedauth                 signedauthentication submissions
  GET    /admin/lookups, /admin/resets     lookup-service requests
  GET    /admin/requests[?op=OP]           the request log (newest last)
  GET    /admin/faults                     active fault switches
  POST   /admin/faults                     body: a fault (see faults.py) or a list of them
  DELETE /admin/faults                     clears every fault
  POST   /admin/enforced                   body: list of enforced documents (seed format)
  POST   /admin/provider                   body: provider settings to change (version, name..)
  POST   /admin/providerlist               body: {"text": TEXT} served as providerlist.json
                                           as it stands, or {"default": true}
  GET    /admin/ads                        advertising settings and requests (see ads.py)
  POST   /admin/ads                        body: advertising settings to change
  POST   /admin/clear                      forgets sessions, transactions and logs
  POST   /admin/shutdown                   stops the stand-in
"""

import json
import urllib.parse

from faults import FaultError
from seed import EnforcedDocument, SeedError


class AdminError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class Admin:
    def __init__(self, app):
        self.app = app
        self.store = app.store

    def handle(self, method, path, query, body):
        """(HTTP status, JSON-able answer)."""
        try:
            payload = json.loads(body.decode("utf-8")) if body.strip() else None
        except ValueError:
            return 400, {"error": "the body is not JSON"}
        parts = [urllib.parse.unquote(p) for p in path.split("/")[2:] if p]
        params = urllib.parse.parse_qs(query)
        try:
            return 200, self._route(method, parts, params, payload)
        except AdminError as e:
            return e.status, {"error": str(e)}
        except (SeedError, FaultError, ValueError, KeyError, TypeError) as e:
            return 400, {"error": "%s: %s" % (type(e).__name__, e)}

    def _route(self, method, parts, params, payload):
        head = parts[0] if parts else ""
        rest = parts[1:]
        routes = {
            ("GET", "state"): lambda: self.app.summary(),
            ("GET", "accounts"): lambda: self.accounts(rest),
            ("POST", "accounts"): lambda: self.change_account(rest, payload),
            ("GET", "sessions"): lambda: [s.info() for s in self._values(self.store.sessions)],
            ("GET", "transactions"): lambda: self.transactions(rest),
            ("POST", "transactions"): lambda: self.expire(rest),
            ("GET", "outbox"): lambda: self._copy(self.store.outbox),
            ("GET", "signedauth"): lambda: self._copy(self.store.signed_auths),
            ("GET", "lookups"): lambda: self._copy(self.store.lookups),
            ("GET", "resets"): lambda: self._copy(self.store.resets),
            ("GET", "requests"): lambda: self.requests(params),
            ("GET", "faults"): lambda: self.app.faults.list(),
            ("POST", "faults"): lambda: self.add_faults(payload),
            ("DELETE", "faults"): lambda: self.app.faults.clear() or [],
            ("POST", "enforced"): lambda: self.set_enforced(payload),
            ("POST", "provider"): lambda: self.set_provider(payload),
            ("POST", "providerlist"): lambda: self.set_provider_list(payload),
            ("GET", "ads"): lambda: self.app.ads.info(),
            ("POST", "ads"): lambda: self.app.ads.configure(payload),
            ("POST", "clear"): lambda: self.app.clear() or {},
            ("POST", "shutdown"): lambda: self.app.request_shutdown() or {},
        }
        action = routes.get((method, head))
        if action is None:
            raise AdminError(404, "no admin route %s /admin/%s" % (method, "/".join(parts)))
        return action()

    def _values(self, mapping):
        with self.store.lock:
            return list(mapping.values())

    def _copy(self, items):
        with self.store.lock:
            return list(items)

    def _account(self, name):
        account = self.store.seed.find_account(name)
        if account is None:
            raise AdminError(404, "no account %r" % name)
        return account

    def accounts(self, rest):
        if rest:
            return self._account(rest[0]).public_info()
        return [a.public_info() for a in self.store.seed.accounts]

    def change_account(self, rest, payload):
        if not isinstance(payload, dict):
            raise AdminError(400, "the body is an account object")
        with self.store.lock:
            if rest:
                account = self._account(rest[0])
                account.update(payload)
            else:
                account = self.store.seed.add_account(payload)
        return account.public_info()

    def transactions(self, rest):
        if rest:
            t = self.store.find_transaction(rest[0])
            if t is None:
                raise AdminError(404, "no transaction %r" % rest[0])
            return t.info()
        return [t.info() for t in self._copy(self.store.transactions)]

    def expire(self, rest):
        if len(rest) != 2 or rest[1] != "expire":
            raise AdminError(404, "use POST /admin/transactions/KEY/expire")
        t = self.store.find_transaction(rest[0])
        if t is None:
            raise AdminError(404, "no transaction %r" % rest[0])
        t.expired = True
        return t.info()

    def requests(self, params):
        entries = self._copy(self.store.requests)
        if "op" in params:
            entries = [e for e in entries if e.get("op") in params["op"]]
        return entries

    def add_faults(self, payload):
        specs = payload if isinstance(payload, list) else [payload]
        if not all(isinstance(s, dict) for s in specs):
            raise AdminError(400, "a fault is an object")
        return [self.app.faults.add(s) for s in specs]

    def set_enforced(self, payload):
        if not isinstance(payload, list):
            raise AdminError(400, "the body is a list of documents")
        docs = [EnforcedDocument(d) for d in payload]
        with self.store.lock:
            self.store.seed.enforced = docs
        return [d.entry(self.store) for d in docs]

    def set_provider_list(self, payload):
        if not isinstance(payload, dict) or not (
                isinstance(payload.get("text"), str) or payload.get("default") is True):
            raise AdminError(400, "the body is {\"text\": TEXT} or {\"default\": true}")
        with self.store.lock:
            self.store.provider_list = payload.get("text")
        return {"providerList": self.store.provider_list}

    def set_provider(self, payload):
        if not isinstance(payload, dict):
            raise AdminError(400, "the body is an object of provider settings")
        with self.store.lock:
            unknown = set(payload) - set(self.store.seed.provider)
            if unknown:
                raise AdminError(400, "unknown provider settings %s" % sorted(unknown))
            self.store.seed.provider.update(payload)
            return dict(self.store.seed.provider)

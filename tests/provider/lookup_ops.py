"""The provider lookup service: lookupProvider and passwordReset, posted to "https://HOST/".

Its answers are plain and unsigned; the status words are those the library knows: "OK",
"INVALID", "NOSUPPORT", "NOACCESS", "ERROR".
"""

import time

import kvcrypto as kc
from provider_ops import malformed, members

RESETS_PER_HOUR = 10


class LookupService:
    def __init__(self, store):
        self.store = store

    def handle(self, op, data, host):
        if op == "lookupProvider":
            return self.lookup_provider(data, host)
        if op == "passwordReset":
            return self.password_reset(data, host)
        raise malformed("unknown lookup operation %r" % op)

    def _by_hash(self, email_hash, fold):
        """The account one of whose addresses hashes to email_hash; `fold` lower-cases and
        trims the address first (password reset), else it is hashed exactly as stored."""
        for account in self.store.seed.accounts:
            for address in [account.email] + account.aliases:
                text = address.strip().lower() if fold else address
                if kc.sha256_hex(text) == email_hash:
                    return account
        return None

    def lookup_provider(self, data, host):
        members(data, "lookupProvider", {"op": str, "emailHash": str, "passHashSalt": str,
                                         "passHashHash": str})
        account = self._by_hash(data["emailHash"], fold=False)
        record = {"host": host, "emailHash": data["emailHash"],
                  "account": account.username if account else ""}
        if account is None:
            answer = {"status": "ERROR"}
        elif account.lookup_status:
            answer = {"status": account.lookup_status}
        else:
            expected = kc.sha256_hex(data["passHashSalt"] + ":" + kc.sha1_hex(account.password))
            if data["passHashHash"] != expected:
                answer = {"status": "INVALID"}
            else:
                answer = {"status": "OK",
                          "providerUrl": account.provider_url or self.store.base_url}
        record["status"] = answer["status"]
        with self.store.lock:
            self.store.lookups.append(record)
        return answer

    def password_reset(self, data, host):
        members(data, "passwordReset", {"op": str, "emailHash": str})
        account = self._by_hash(data["emailHash"], fold=True)
        now = time.time()
        with self.store.lock:
            if account is None:
                status = "ERROR"
            elif account.reset_status:
                status = account.reset_status
            else:
                recent = [r for r in self.store.resets if r["account"] == account.username
                          and r["status"] == "OK" and now - r["time"] < 3600]
                status = "NOACCESS" if len(recent) >= RESETS_PER_HOUR else "OK"
            self.store.resets.append({"host": host, "time": now, "status": status,
                                      "account": account.username if account else "",
                                      "emailHash": data["emailHash"]})
        return {"status": status}

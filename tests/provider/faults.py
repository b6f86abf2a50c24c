"""Fault switches: what a test asks the stand-in to do wrong, and for how many requests.

A fault is {"op": OP, "kind": KIND, "count": N, ...}. OP is an operation name ("connect",
"requestKey", "lookupProvider", "phpAutoLogin", "download", "portal", ...) or "*" for every
operation; count is how many matching requests it affects (default 1; -1 for all). Kinds:

  before the operation runs (the operation is then not performed):
    rate_limit   answer {"status":"ERROR","code":15}
    error        answer {"status": status or "ERROR", "code": code, "desc": desc}; code may be
                 any JSON value and is left out when null
    empty        an empty body (HTTP 200)
    garbage      a body that is not JSON
    drop         close the connection without answering
  around the operation:
    slow         wait "seconds" (default 2) before answering
  after the operation (changes its answer):
    bad_mac      the answer's "sig" MAC is wrong ("mode": "digit" flips one hex digit, "case"
                 writes it in lower case)
    bad_signature  the answer's RSA signature ("providerSig" of connect, "sig" of
                 validatetarvel) does not verify
"""

import threading

BEFORE = ("rate_limit", "error", "empty", "garbage", "drop")
AROUND = ("slow",)
AFTER = ("bad_mac", "bad_signature")
KINDS = BEFORE + AROUND + AFTER


class FaultError(ValueError):
    pass


class Faults:
    def __init__(self):
        self._lock = threading.Lock()
        self._faults = []
        self._next_id = 1

    def add(self, spec):
        kind = spec.get("kind")
        if kind not in KINDS:
            raise FaultError("unknown fault kind %r (known: %s)" % (kind, ", ".join(KINDS)))
        if not isinstance(spec.get("op"), str) or not spec["op"]:
            raise FaultError("a fault needs an op (or \"*\")")
        fault = dict(spec)
        fault.setdefault("count", 1)
        with self._lock:
            fault["id"] = self._next_id
            self._next_id += 1
            self._faults.append(fault)
        return fault

    def clear(self):
        with self._lock:
            self._faults = []

    def list(self):
        with self._lock:
            return [dict(f) for f in self._faults]

    def take(self, op, kinds):
        """The first fault of one of `kinds` that matches op, used up by one; or None."""
        with self._lock:
            for fault in self._faults:
                if fault["kind"] in kinds and fault["op"] in (op, "*"):
                    if fault["count"] > 0:
                        fault["count"] -= 1
                    if fault["count"] == 0:
                        self._faults.remove(fault)
                    return dict(fault)
        return None


def break_mac(answer, mode="digit"):
    """The answer with a "sig" that no correct MAC check accepts."""
    sig = answer.get("sig")
    if not isinstance(sig, str) or not sig:
        return answer
    if mode == "case":
        bad = sig.lower() if sig != sig.lower() else sig.upper()
    else:
        last = sig[-1]
        bad = sig[:-1] + ("0" if last != "0" else "1")
    return dict(answer, sig=bad)


def break_signature(answer):
    for member in ("providerSig", "sig"):
        sig = answer.get(member)
        if isinstance(sig, str) and len(sig) >= 2:
            first = sig[:2]
            bad = "%02X" % (int(first, 16) ^ 0x01) if all(
                c in "0123456789abcdefABCDEF" for c in first) else "00"
            return dict(answer, **{member: bad + sig[2:]})
    return answer

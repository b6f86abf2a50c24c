#!/usr/bin/python3
"""The stand-in provider: a kessvo provider, its lookup service and clearing service on loopback.

Usage:
  /usr/bin/python3 tests/provider/standin.py [--seed SEED.json] [--run-file RUN.json]
        [--port N] [--lookup-hosts N] [--keys DIR] [--extra-keys DIR] [--parent-pid PID]

It listens with TLS (the test CA's server certificate from the key folder) on 127.0.0.1 (the
provider, port N or a free one) and on 127.0.0.2, 127.0.0.3, ... (the lookup service; the same
port when it is free there). Once every listener is up it writes the run file (a JSON object,
written under a temporary name and renamed) and prints the same facts as "name=value" lines:

  {"pid", "url", "providerUrl", "port", "lookupUrls", "adminUrl", "providerData", "caFile",
   "clearingKeyIds", "accounts": [{"username", "password", "email", "identities":
   [{"userId", "identityText", "identityHash", "unlockCode"}]}]}

It stops on SIGTERM or SIGINT, on POST /admin/shutdown, and by itself when its parent process
(or the process named by --parent-pid) is gone.
"""

import argparse
import json
import os
import signal
import ssl
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from seed import Seed  # noqa: E402
from server import App  # noqa: E402
from state import DEFAULT_KEYS, KeyMaterial, Store  # noqa: E402

DEFAULT_SEED = os.path.join(HERE, "seeds", "default.json")
LOOKUP_BASE = "127.0.0."


def load_seed(path):
    with open(path, encoding="utf-8") as f:
        return Seed(json.load(f))


def tls_context(keys):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(keys.cert_file, keys.key_file)
    return ctx


def start(seed, keys, port=0, lookup_hosts=3):
    """Builds the stand-in and starts its listeners; returns the App."""
    store = Store(seed, keys)
    app = App(store)
    ctx = tls_context(keys)
    main = app.listen("127.0.0.1", port, ctx)
    port = main.server_address[1]
    store.base_url = "https://127.0.0.1:%d" % port
    plain = app.listen("127.0.0.1", 0, None)
    store.plain_url = "http://127.0.0.1:%d" % plain.server_address[1]
    for i in range(lookup_hosts):
        host = LOOKUP_BASE + str(2 + i)
        try:
            app.listen(host, port, ctx)
        except OSError:
            app.listen(host, 0, ctx)
    return app


def run_facts(app):
    s = app.store
    accounts = [{"username": a.username, "password": a.password, "email": a.email,
                 "identities": [{"userId": i.user_id, "identityText": i.text(),
                                 "identityHash": i.hash(), "unlockCode": i.unlock_code}
                                for i in a.identities]} for a in s.seed.accounts]
    return {"pid": os.getpid(), "url": s.base_url, "providerUrl": s.base_url, "plainUrl": s.plain_url,
            "port": app.listeners[0].server_address[1], "lookupUrls": app.lookup_urls(),
            "adminUrl": s.base_url + "/admin", "providerData": s.keys.provider_data,
            "caFile": os.path.abspath(s.keys.ca_file), "clearingKeyIds": sorted(s.keys.clearing),
            "accounts": accounts}


def write_run_file(path, facts):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(facts, f, indent=1)
    os.replace(tmp, path)


STARTED_BY = os.getppid()


def watch_parent(parent_pid, app):
    """Stops the stand-in when the process that started it is gone."""

    def alive():
        if parent_pid:
            try:
                os.kill(parent_pid, 0)
                return True
            except ProcessLookupError:
                return False
            except PermissionError:
                return True
        return os.getppid() == STARTED_BY

    def loop():
        while not app.stopped.is_set():
            if not alive():
                os._exit(0)
            time.sleep(0.5)

    threading.Thread(target=loop, daemon=True).start()


def main():
    ap = argparse.ArgumentParser(description="kessvo stand-in provider")
    ap.add_argument("--seed", default=DEFAULT_SEED, help="seed file (default: %(default)s)")
    ap.add_argument("--run-file", help="where to write the run facts as JSON")
    ap.add_argument("--port", type=int, default=0, help="provider port (default: a free one)")
    ap.add_argument("--lookup-hosts", type=int, default=3, choices=range(0, 8),
                    help="lookup-service addresses 127.0.0.2 ... (default: 3)")
    ap.add_argument("--keys", default=DEFAULT_KEYS, help="key folder (default: tests/keys)")
    ap.add_argument("--extra-keys", action="append", default=[],
                    help="further folder with clearing keys (clearing7_private.zb32)")
    ap.add_argument("--parent-pid", type=int, default=0,
                    help="stop when this process ends (default: the parent process)")
    args = ap.parse_args()

    keys = KeyMaterial(args.keys, args.extra_keys)
    app = start(load_seed(args.seed), keys, args.port, args.lookup_hosts)
    facts = run_facts(app)
    if args.run_file:
        write_run_file(args.run_file, facts)
    for name in ("url", "adminUrl", "providerData", "caFile"):
        print("%s=%s" % (name, facts[name]))
    print("lookupUrls=%s" % ",".join(facts["lookupUrls"]))
    sys.stdout.flush()

    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: app.request_shutdown())
    watch_parent(args.parent_pid, app)
    while not app.stopped.wait(0.5):
        pass


if __name__ == "__main__":
    main()

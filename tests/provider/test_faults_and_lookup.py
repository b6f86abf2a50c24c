"""Fault switches, the lookup service and the stand-in as a process."""

import http.client
import json
import os
import subprocess
import sys
import time

import pytest

import kvclient
import kvcrypto as kc
from conftest import STANDIN, start_standin, stop_standin
from kvclient import Refused


def logged_in(client, name="bob"):
    c = client()
    c.login(name, name + "-secret")
    return c


def test_rate_limit_n_times_then_answers(client, admin):
    c = logged_in(client)
    admin("POST", "/faults", {"op": "getuserdata", "kind": "rate_limit", "count": 10})
    codes = []
    for _ in range(11):
        try:
            c.plain_decrypted("getuserdata")
            codes.append("OK")
        except Refused as e:
            codes.append(e.code)
    assert codes == [15] * 10 + ["OK"]
    assert admin("GET", "/faults") == []


def test_chosen_error_for_one_operation(client, admin):
    c = logged_in(client)
    admin("POST", "/faults", [{"op": "getMetrics", "kind": "error", "code": 25, "desc": "no"},
                              {"op": "getMetrics", "kind": "error", "code": "7"},
                              {"op": "connect", "kind": "error", "status": "FAIL",
                               "code": None}])
    assert c.post({"op": "getMetrics"}, c.sid) == {"status": "ERROR", "code": 25, "desc": "no"}
    assert c.post({"op": "getMetrics"}, c.sid) == {"status": "ERROR", "code": "7"}
    assert "encData" in c.post({"op": "getMetrics"}, c.sid)
    with pytest.raises(Refused) as e:
        client().connect()
    assert e.value.answer == {"status": "FAIL"}


def test_empty_garbage_and_dropped_answers(client, admin, standin):
    c = client()
    admin("POST", "/faults", [{"op": "connect", "kind": "empty"},
                              {"op": "getConfiguration", "kind": "garbage"},
                              {"op": "getConfiguration", "kind": "drop"}])
    raw = kvclient.request(standin["url"] + "/kessvo2.php", standin["caFile"], "POST",
                           fields={"data": json.dumps({"op": "connect"})})
    assert (raw.status, raw.body) == (200, b"")
    with pytest.raises(ValueError):
        c.post({"op": "getConfiguration"})
    with pytest.raises((http.client.HTTPException, OSError)):
        c.post({"op": "getConfiguration"})
    assert c.post({"op": "getConfiguration"})["status"] == "OK"


def test_slow_answer(client, admin):
    admin("POST", "/faults", {"op": "getConfiguration", "kind": "slow", "seconds": 1.2})
    start = time.monotonic()
    assert client().post({"op": "getConfiguration"})["status"] == "OK"
    assert time.monotonic() - start >= 1.2


@pytest.mark.parametrize("mode", ["digit", "case"])
def test_bad_mac(client, admin, mode):
    c = logged_in(client)
    admin("POST", "/faults", {"op": "getuserdata", "kind": "bad_mac", "mode": mode})
    answer = c.call({"op": "getuserdata"})
    with pytest.raises(AssertionError, match="MAC"):
        c.check_mac(answer)
    assert answer["sig"].upper() != answer["sig"] or mode == "digit"


def test_bad_signature_of_connect(client, admin):
    admin("POST", "/faults", {"op": "connect", "kind": "bad_signature"})
    with pytest.raises(AssertionError, match="signature"):
        client().connect()
    client().connect()  # one request only


def test_faults_need_a_known_kind(admin):
    assert "error" in admin("POST", "/faults", {"op": "connect", "kind": "explode"})


# --- lookup service -----------------------------------------------------------------------

def lookup(standin, host, data):
    url = standin["lookupUrls"][host]
    return kvclient.request(url, standin["caFile"], "POST",
                            fields={"data": json.dumps(data)}).json()


def lookup_request(email, password):
    salt = kc.random_hex(128)
    digest = password if len(password) == 40 else kc.sha1_hex(password)
    return {"op": "lookupProvider", "emailHash": kc.sha256_hex(email), "passHashSalt": salt,
            "passHashHash": kc.sha256_hex(salt + ":" + digest)}


def test_lookup_provider(standin, admin):
    assert lookup(standin, 0, lookup_request("bob@example.com", "bob-secret")) == \
        {"status": "OK", "providerUrl": standin["providerUrl"]}
    assert lookup(standin, 1, lookup_request("bob@example.com",
                                             kc.sha1_hex("bob-secret")))["status"] == "OK"
    cases = [("bob@example.com", "nope", "INVALID"),
             ("Bob@example.com", "bob-secret", "ERROR"),  # hashed as typed: another address
             ("nobody@example.com", "x", "ERROR")]
    for email, password, status in cases:
        assert lookup(standin, 2, lookup_request(email, password)) == {"status": status}
    admin("POST", "/accounts/bob", {"lookupStatus": "NOSUPPORT"})
    try:
        assert lookup(standin, 0, lookup_request("bob@example.com", "bob-secret")) == \
            {"status": "NOSUPPORT"}
    finally:
        admin("POST", "/accounts/bob", {"lookupStatus": ""})
    hosts = {e["host"] for e in admin("GET", "/lookups")}
    assert len(hosts) == 3 and all(h.startswith("127.0.0.") for h in hosts)


def test_password_reset(standin, admin):
    admin("POST", "/accounts", {"username": "resetter", "password": "pw",
                                "email": "resetter@example.com"})
    request = {"op": "passwordReset", "emailHash": kc.sha256_hex("resetter@example.com")}
    statuses = [lookup(standin, i % 3, request)["status"] for i in range(11)]
    assert statuses == ["OK"] * 10 + ["NOACCESS"]
    unknown = {"op": "passwordReset", "emailHash": kc.sha256_hex("x@example.com")}
    assert lookup(standin, 0, unknown) == {"status": "ERROR"}


# --- the process --------------------------------------------------------------------------

def test_run_file_facts(standin):
    assert standin["url"] == standin["providerUrl"] == "https://127.0.0.1:%d" % standin["port"]
    assert standin["adminUrl"] == standin["url"] + "/admin"
    assert len(standin["lookupUrls"]) == 3 and standin["clearingKeyIds"] == ["6"]
    alice = [a for a in standin["accounts"] if a["username"] == "alice"][0]
    assert "PrivateKey=" in alice["identities"][0]["identityText"]
    index, sig, key = standin["providerData"].split("|")
    assert kc.rsa_verify(kvclient.read_key_file("lookup1_public.hex"), key, sig)


@pytest.mark.parametrize("explicit", [False, True])
def test_stops_when_its_parent_ends(tmp_path, explicit):
    run_file = tmp_path / "run.json"
    # an intermediate process starts the stand-in, waits until it runs, and ends
    starter = ("import os, subprocess, sys, time\n"
               "args = [sys.executable, %r, '--run-file', %r, '--lookup-hosts', '0']\n"
               "if %r: args += ['--parent-pid', str(os.getpid())]\n"
               "subprocess.Popen(args, stdout=subprocess.DEVNULL)\n"
               "while not os.path.exists(%r): time.sleep(0.05)\n"
               % (STANDIN, str(run_file), explicit, str(run_file)))
    subprocess.run([sys.executable, "-c", starter], check=True, timeout=60)
    pid = json.loads(run_file.read_text())["pid"]
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    os.kill(pid, 9)
    pytest.fail("the stand-in outlived its parent")


def test_seed_file_and_shutdown(tmp_path):
    seed = tmp_path / "seed.json"
    seed.write_text(json.dumps({"provider": {"name": "Other", "version": "4.1.0"},
                                "identityKeyBits": 1024,
                                "accounts": [{"username": "u", "password": "p",
                                              "email": "u@example.com",
                                              "identities": [{"userId": 7, "authLevel": 5}]}],
                                "enforced": [{"file": "t.txt", "text": "T"}]}))
    proc, facts = start_standin(tmp_path, ["--seed", str(seed), "--lookup-hosts", "1"])
    try:
        c = kvclient.Client(facts)
        assert c.post({"op": "getConfiguration"})["providerName"] == "Other"
        assert c.login("u", kc.sha1_hex("p"))["providerName"] == "Other"  # old provider
        assert facts["accounts"][0]["identities"][0]["userId"] == 7
        c.admin("POST", "/shutdown")
        assert proc.wait(10) == 0
    finally:
        stop_standin(proc)

"""The SDK page "sdk.php" of the transaction state query."""

import json

import pytest

import kvclient
from sdk_page import sha1_lower


@pytest.fixture
def sdk(standin):
    def get(query):
        return kvclient.request(standin["url"] + "/sdk.php?" + query,
                                standin["caFile"]).body.decode("utf-8")
    return get


def proof(password, challenge):
    return sha1_lower(sha1_lower(password) + sha1_lower(challenge))


def logged_in(sdk, user, password):
    fields = sdk("f=connect").split("|")
    assert fields[0] == "OK" and fields[2].startswith("sdksid=") and len(fields) == 4
    assert sdk("f=login&n=%s&p=%s&%s" % (user, proof(password, fields[1]), fields[2])) == "OK"
    return fields[2]


def test_login_refusals(sdk):
    fields = sdk("f=connect").split("|")
    assert sdk("f=login&n=bob&p=%s&%s" % (proof("wrong", fields[1]), fields[2])) \
        .startswith("ERROR:10")
    assert sdk("f=login&n=nobody&p=%s&%s" % (proof("x", fields[1]), fields[2])) \
        .startswith("ERROR:10")
    assert sdk("f=login&n=bob&p=%s&sdksid=00" % proof("bob-secret", fields[1])) \
        .startswith("ERROR:66")
    assert sdk("f=gettransactionstatearray&t=1&" + fields[2]).startswith("ERROR:66")


def test_states_of_own_transactions_only(sdk, client, accounts):
    alice = client()
    alice.login("alice", "alice-secret", accounts["alice"]["identities"][0]["identityText"])
    data, key = kvclient.compose("hi", alice.identity, "bob@example.com;c.example@example.com")
    tids = alice.register(data, key, subject="States", days=2)
    bob = client()
    bob.login("bob", "bob-secret")
    bob.request_key(data)

    sid = logged_in(sdk, "alice", "alice-secret")
    answer = json.loads(sdk("f=gettransactionstatearray&t=%s,%s,KV999999-1&%s"
                            % (tids[0], tids[1], sid)))
    assert answer[tids[0]] == {"state": "opened", "recipient": "bob@example.com",
                               "subject": "States", "keyRequests": 1}
    assert answer[tids[1]]["state"] == "open"
    assert answer["KV999999-1"] == {"state": "unknown"}
    assert sdk("f=gettransactionstatearray&t=a;b&" + sid).startswith("ERROR:59")
    assert sdk("f=logout&" + sid) == "OK"
    assert sdk("f=gettransactionstatearray&t=%s&%s" % (tids[0], sid)).startswith("ERROR:66")

    other = logged_in(sdk, "bob", "bob-secret")
    answer = json.loads(sdk("f=gettransactionstatearray&t=%s&%s" % (tids[0], other)))
    assert answer[tids[0]] == {"state": "unknown"}

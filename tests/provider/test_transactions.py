"""Registration, the clearing service's key release, uploads and invoice validation."""

import base64
import io
import os
import zipfile

import pytest

import kvc
import kvclient
import kvcrypto as kc
from kvclient import Refused


@pytest.fixture
def alice(client, accounts):
    c = client()
    c.login("alice", "alice-secret", accounts["alice"]["identities"][0]["identityText"])
    return c


def logged_in(client, name, password=None):
    c = client()
    c.login(name, password or name + "-secret")
    return c


def composed(sender, recipients, **kw):
    return kvclient.compose("Hello [REALNAME]\nGrüße", sender.identity, recipients, **kw)


def test_register_then_every_recipient_gets_the_key(alice, client, admin):
    attachments = [("photo.JPG", os.urandom(3000)), ("notes.txt", b"n" * 1000),
                   ("tiny", b"t" * 10)]
    data, key = composed(alice, "bob@example.com;c.example@example.com",
                         attachments=attachments, subject="Quarterly")
    tids = alice.register(data, key, subject="Quarterly", days=3)
    assert len(tids) == 2
    t = admin("GET", "/transactions/" + tids[0])
    assert t["messageKey"] == key and t["containerHash"] == kc.digest("sha-256", data)
    assert t["senderIdentityHash"] == kc.identity_hash(alice.identity)
    assert t["recipients"] == ["bob@example.com", "c.example@example.com"]
    for name, tid in (("bob", tids[0]), ("carol", tids[1])):
        got, got_tid = logged_in(client, name).request_key(data)
        assert (got, got_tid) == (key, tid)
    c = kvc.Container(data)
    entries = c.decrypt(key)
    assert [e.name for e in entries] == ["body.asc", "photo.JPG", "notes.txt", "tiny"]
    assert [e.flags for e in entries] == ["A", "A", "ZA", "A"]
    assert [e.content for e in entries[1:]] == [d for _, d in attachments]
    assert c.body == "Hello [REALNAME]\nGrüße" and c.warnings == []


def test_key_request_refusals(alice, client, admin):
    data, key = composed(alice, "bob@example.com")
    alice.register(data, key)
    bob = logged_in(client, "bob")
    cases = [
        (logged_in(client, "carol"), data, {}, 25),  # not a recipient
        (bob, data[:-1] + bytes([data[-1] ^ 1]), {}, 20),  # another file
        (bob, data, {"sender_hash": ""}, 23),  # the sender claims another identity
        (bob, data, {"recipients_hash": ["0000"]}, 20),
        (bob, data, {"protocol": "P"}, 20),
    ]
    for opener, container, kw, code in cases:
        with pytest.raises(Refused) as e:
            opener.request_key(container, **kw)
        assert e.value.code == code, kw
    requests = admin("GET", "/transactions/" + kc.digest("sha-256", data))["keyRequests"]
    assert [r["granted"] for r in requests] == [False] * 4  # the unknown file has no record
    assert bob.request_key(data)[0] == key


def test_forged_certificate_gets_no_key(alice, client, accounts):
    # the sender writes someone else's certificate into the header: the clearing service knows
    # which identity registered the container
    bob_identity = kc.parse_identity_text(accounts["bob"]["identities"][0]["identityText"])
    data, key = kvclient.compose("hi", bob_identity, "carol@example.com")
    alice.register(data, key)
    with pytest.raises(Refused) as e:
        logged_in(client, "carol").request_key(data)
    assert e.value.code == 23


def test_default_identity_sender(client):
    carol = logged_in(client, "carol")
    data, key = composed(carol, "bob@example.com")
    assert kvc.Container(data).sender_identity_hash() == ""
    carol.register(data, key)
    assert logged_in(client, "bob").request_key(data)[0] == key


def test_expired_transaction(alice, client, admin):
    data, key = composed(alice, "bob@example.com")
    tids = alice.register(data, key, days=1)
    admin("POST", "/transactions/%s/expire" % tids[0])
    with pytest.raises(Refused) as e:
        logged_in(client, "bob").request_key(data)
    assert e.value.code == 20


@pytest.mark.parametrize("who,protocol,code", [
    ("bob", "A", 43), ("bob", "P", 44), ("carol", "B", 43), ("carol", "P", 44),
])
def test_protocol_rights(client, who, protocol, code):
    c = logged_in(client, who)
    data, key = composed(c, "alice@example.com")
    with pytest.raises(Refused) as e:
        c.register(data, key, protocol=protocol)
    assert e.value.code == code


def test_payment_request_and_chat(alice, client):
    data, key = composed(alice, "bob@example.com", type_="dunrix")
    alice.register(data, key, protocol="P")
    assert logged_in(client, "bob").request_key(data)[0] == key
    data, key = composed(alice, "bob@example.com", type_="quillo")
    alice.register(data, key, protocol="C", token="chat-7")
    assert logged_in(client, "bob").request_key(data)[0] == key


def test_registration_checks(alice):
    data, key = composed(alice, "bob@example.com")
    for recipients, code in (("bob@example.com;not-an-address", 72), ("", 72)):
        with pytest.raises(Refused) as e:
            alice.register(data, key, recipients=recipients)
        assert e.value.code == code
    with pytest.raises(Refused) as e:
        alice.register(data, key, clearing_key_id="7")
    assert e.value.code == 59
    alice.register(data, key)
    with pytest.raises(Refused) as e:  # one hash, one registration
        alice.register(data, key)
    assert e.value.code == 59


def test_upload(alice, admin):
    data, key = composed(alice, "bob@example.com")
    pdf = os.urandom(5000)
    tids = alice.register(data, key, upload=[("a.pdf", pdf, ["m1", "m2"]),
                                             ("b.txt", b"b", [])])
    t = admin("GET", "/transactions/" + tids[0])
    assert t["upload"]["members"] == ["f1-a.pdf", "f2-b.txt"]
    assert t["upload"]["files"]["f1"] == {"displayName": "a.pdf", "meta": ["m1", "m2"]}
    with zipfile.ZipFile(io.BytesIO(base64.b64decode(t["upload"]["zipBase64"]))) as z:
        assert z.read("f1-a.pdf") == pdf


def test_upload_with_a_wrong_signature_or_without_its_file(alice):
    data, key = composed(alice, "bob@example.com")
    files, extra = alice._upload([("a.pdf", b"pdf", [])])
    container_hash = kc.digest("sha-256", data)
    own = os.urandom(32)
    inner = {"recipientAddress": "bob@example.com", "subject": "", "days": 0,
             "commAddress": "", "clearingKeyId": "6",
             "keyAndHash": kc.seal(key + container_hash, own, kc.x25519_key(
                 kvclient.read_key_file("clearing6_public.zb32")))}
    for files_member, form in ((dict(files, sig="00" * 32), extra), (files, None),
                               (None, extra)):
        body = dict(inner, files=files_member) if files_member else inner
        with pytest.raises(Refused) as e:
            alice.encrypted("newTransaction", body, form)
        assert e.value.code == 59


def test_signed_invoice_validation(alice, client, standin):
    digest_hash = kc.sha256_hex("digest text " + kc.random_hex(64))
    invoice_key = kc.random_hex(256)
    alice.register(digest_hash, invoice_key, recipients="bob@example.com", protocol="B")
    answer = client().post({"op": "validatetarvel", "tarvelDigestHashcode": digest_hash})
    assert answer["status"] == "OK" and answer["hashKey"] == invoice_key
    assert answer["providerData"] == standin["providerData"]
    signed = kc.sha256_hex(answer["providerData"] + ":" + answer["hashKey"] + ":" +
                           answer["providerName"])
    assert kc.rsa_verify(answer["providerData"].split("|")[2], signed, answer["sig"])
    unknown = client().post({"op": "validatetarvel", "tarvelDigestHashcode": "00" * 32})
    assert unknown["status"] == "ERROR" and unknown["code"] == 20


def test_signed_invoice_validation_with_a_bad_signature(alice, client, admin):
    digest_hash = kc.sha256_hex("digest text " + kc.random_hex(64))
    alice.register(digest_hash, kc.random_hex(256), recipients="bob@example.com", protocol="B")
    admin("POST", "/faults", {"op": "validatetarvel", "kind": "bad_signature"})
    request = {"op": "validatetarvel", "tarvelDigestHashcode": digest_hash}
    for verifies in (False, True):  # the fault spoils one answer only
        answer = client().post(request)
        signed = kc.sha256_hex(answer["providerData"] + ":" + answer["hashKey"] + ":" +
                               answer["providerName"])
        assert kc.rsa_verify(answer["providerData"].split("|")[2], signed,
                             answer["sig"]) == verifies

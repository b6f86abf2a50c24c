"""Connect, login, the envelope and the account operations, driven by the independent client."""

import base64
import json
import urllib.parse

import pytest

import kvclient
import kvcrypto as kc
from kvclient import Refused


def identity_text(accounts, name):
    return accounts[name]["identities"][0]["identityText"]


def test_login_with_default_identity_returns_account_data(client):
    c = client()
    account = c.login("carol", "carol-secret")
    assert account["username"] == "carol"
    assert account["userRealName"] == "Carol Example"
    assert account["userMainEmail"] == "carol@example.com"
    assert account["providerId"] == 42 and account["providerName"] == "kessvo test provider"
    assert c.sid.startswith("sid=") and len(c.sid) == 36


def test_login_by_address_in_any_case(client):
    assert client().login("Carol@Example.COM", "carol-secret")["username"] == "carol"


def test_login_with_own_identity(client, accounts, admin):
    c = client()
    c.login("alice", "alice-secret", identity_text(accounts, "alice"))
    session = [s for s in admin("GET", "/sessions") if s["sid"] == c.sid][0]
    assert session["keyId"] == 1001
    assert session["identityHash"] == accounts["alice"]["identities"][0]["identityHash"]


@pytest.mark.parametrize("user,password,code", [
    ("carol", "wrong", 10),
    ("nobody", "carol-secret", 10),
    ("carol", "carol-old", 18),
])
def test_refused_credentials(client, user, password, code):
    with pytest.raises(Refused) as e:
        client().login(user, password)
    assert e.value.code == code


def test_sha1_digest_of_the_password_is_accepted(client):
    assert client().login("carol", kc.sha1_hex("carol-secret").lower())["username"] == "carol"


def test_identity_checks_at_login(client, accounts):
    alice = identity_text(accounts, "alice")
    with pytest.raises(Refused) as e:  # another account's identity
        client().login("bob", "bob-secret", alice)
    assert e.value.code == 10
    with pytest.raises(Refused) as e:  # a wrong identity hash
        client().login("alice", "alice-secret", alice, identity_hash="00" * 32)
    assert e.value.code == 10
    forged = alice.replace(accounts["alice"]["identities"][0]["privateKey"],
                           kc.rsa_generate(1024)[0])
    with pytest.raises(Refused) as e:  # the signature is not made by the registered key
        client().login("alice", "alice-secret", forged,
                       identity_hash=accounts["alice"]["identities"][0]["identityHash"])
    assert e.value.code == 59


def test_account_refusing_the_default_identity(client, admin):
    admin("POST", "/accounts", {"username": "dora", "password": "dora-pw",
                                "email": "dora@example.com", "allowDefaultIdentity": False})
    with pytest.raises(Refused) as e:
        client().login("dora", "dora-pw")
    assert e.value.code == 10


def test_old_provider_expects_upper_case_sha1_of_the_password(client, admin):
    admin("POST", "/provider", {"version": "4.1.1"})
    try:
        c = client()
        with pytest.raises(Refused):
            c.login("carol", "carol-secret")
        assert c.provider_version == "4.1.1"
        assert client().login("carol", kc.sha1_hex("carol-secret"))["username"] == "carol"
    finally:
        admin("POST", "/provider", {"version": "4.2.0"})


def test_login_is_refused_on_a_used_or_unknown_session_id(client):
    c = client()
    c.login("carol", "carol-secret")
    answer = c.post({"op": "login", "remainder": "00", "iv": "", "encData": "",
                     "clientSig": ""}, c.sid)
    assert answer["code"] == 66
    answer = c.post({"op": "getuserdata"}, "sid=" + "0" * 32)
    assert answer == {"status": "ERROR", "code": 66, "desc": answer["desc"]}


def test_connect_checks_the_request(client):
    c = client()
    answer = c.post({"op": "connect", "salt": "12", "appVersion": "1", "appName": "sdk",
                     "deviceName": "h", "deviceHash": "00", "os": "linux", "cipherList": [1],
                     "protoVersion": 1})
    assert answer["code"] == 59
    answer = c.post({"op": "connect", "salt": "00" * 32, "appVersion": "1", "appName": "sdk",
                     "deviceName": "h", "deviceHash": "AB" * 20, "os": "linux",
                     "cipherList": [1], "protoVersion": "1"})
    assert answer["code"] == 59 and "protoVersion" in answer["desc"]


def test_plain_requests_with_encrypted_answers(client):
    c = client()
    c.login("bob", "bob-secret")
    assert c.plain_decrypted("getuserdata") == {"userName": "bob", "realName": "Bob Example",
                                                "accountType": "private",
                                                "mainEmail": "bob@example.com"}
    assert "credits" in c.plain_decrypted("getMetrics")
    assert c.plain_decrypted("requestEnforced") == {}


def test_disconnect_ends_the_session(client):
    c = client()
    c.login("bob", "bob-secret")
    assert c.call({"op": "disconnect"}) == {"status": "OK"}
    with pytest.raises(Refused) as e:
        c.plain_decrypted("getuserdata")
    assert e.value.code == 66


def test_envelope_with_a_bad_request_mac_is_refused(client):
    c = client()
    c.login("bob", "bob-secret")
    env = c.envelope("sendEmail", {"from": "", "to": ["x@example.com"], "mimeSig": "00"})
    env["sig"] = env["sig"].lower()
    answer = c.post(env, c.sid, {"mime": "x"})
    assert answer["code"] == 59 and "MAC" in answer["desc"]


def test_send_email(client, admin):
    c = client()
    c.login("bob", "bob-secret")
    mime = "Subject: Grüße\r\n\r\nHallo 中文\r\n"
    c.encrypted("sendEmail", {"from": "bob@example.com", "to": ["alice@example.com"],
                              "mimeSig": kc.sha256_hex(mime)}, {"mime": mime})
    assert admin("GET", "/outbox")[-1] == {"account": "bob", "from": "bob@example.com",
                                           "to": ["alice@example.com"], "mime": mime}
    with pytest.raises(Refused) as e:  # the MAC of the MIME text is checked
        c.encrypted("sendEmail", {"from": "", "to": ["alice@example.com"],
                                  "mimeSig": kc.sha256_hex(mime + " ")}, {"mime": mime})
    assert e.value.code == 59
    with pytest.raises(Refused) as e:
        c.encrypted("sendEmail", {"from": "", "to": ["alice"], "mimeSig": kc.sha256_hex(mime)},
                    {"mime": mime})
    assert e.value.code == 72


def test_signed_authentication(client, admin):
    c = client()
    c.login("alice", "alice-secret")
    c.encrypted("signedauthentication", {"signature": base64.b64encode(b"sig").decode(),
                                         "signedFile": "", "signatureExt": "p7s"})
    assert admin("GET", "/signedauth")[-1]["signatureSize"] == 3
    with pytest.raises(Refused):
        c.encrypted("signedauthentication", {"signature": "***", "signedFile": "",
                                             "signatureExt": ""})


@pytest.mark.parametrize("name,typed", [("alice", "ab12 cd34/ef56"), ("bob", "bob4711")])
def test_request_identity(client, accounts, name, typed):
    c = client()
    c.login(name, name + "-secret")
    answer = c.call({"op": "requestIdentity"})
    c.check_mac(answer, "identityFile")
    if name == "alice":  # letter case counts: the typed code differs from the issued one
        with pytest.raises(kc.CryptoError):
            kc.decrypt_string("cbc-aes-256", answer["identityFile"], kc.unlock_key(typed),
                              answer["iv"])
        typed = "AB12 CD34/EF56"
    text = kc.decrypt_string("cbc-aes-256", answer["identityFile"], kc.unlock_key(typed),
                             answer["iv"])
    assert text == identity_text(accounts, name) and "PrivateKey=" in text


def test_request_identity_without_identity_file(client):
    c = client()
    c.login("carol", "carol-secret")
    with pytest.raises(Refused) as e:
        c.call({"op": "requestIdentity"})
    assert e.value.code == 30


def test_web_session_opens_portal_pages(client, standin):
    c = client()
    c.login("bob", "bob-secret")
    session_id = c.plain_decrypted("getWebSession")["sessionId"]
    assert session_id.startswith("ws=")
    page = kvclient.request(standin["url"] + "/phpMenu.php?" + session_id, standin["caFile"])
    assert page.status == 200 and b"logged in as bob" in page.body
    page = kvclient.request(standin["url"] + "/phpMenu.php?ws=00", standin["caFile"])
    assert page.status == 403


def test_old_auto_login(standin):
    def get(query):
        return kvclient.request(standin["url"] + "/phpAutoLogin.php" + query,
                                standin["caFile"]).body.decode()

    first = get("?lg=de").split("|")
    assert first[0] == "OK" and 10 < len(first[1]) < 30 and first[2].startswith("PHPSESSID=")

    def proof(password, challenge):
        return kc.sha1_hex(kc.sha1_hex(password).lower() +
                           kc.sha1_hex(challenge).lower()).lower()

    assert get("?u=%s&p=%s&%s" % (urllib.parse.quote("bob"), proof("wrong", first[1]),
                                  first[2])).startswith("ERROR")
    first = get("").split("|")
    assert get("?u=bob&p=%s&%s&lg=de" % (proof("bob-secret", first[1]), first[2])) == "OK"
    page = kvclient.request(standin["url"] + "/phpInvite.php?" + first[2], standin["caFile"])
    assert page.status == 200 and b"logged in as bob" in page.body


def test_configuration(client, standin):
    answer = client().post({"op": "getConfiguration"})
    assert answer["status"] == "OK"
    assert answer["providerData"] == standin["providerData"]
    assert answer["providerUrl"] == standin["providerUrl"]
    assert base64.b64decode(answer["messageBodyPlain"]) == b"Sent with kessvo."
    for member in ("providerName", "providerHomepage", "supportEmail", "supportContact",
                   "confChkSum", "messageBodyHtml", "providerLogo", "ruleServerId"):
        assert member in answer


def test_enforced_documents(client, admin, standin):
    docs = admin("POST", "/enforced", [{"file": "terms.txt", "text": "Terms 1"},
                                       {"file": "broken.txt", "text": "x", "hash": "00"},
                                       {"file": "AGB €.txt", "text": "Условия 2", "plain": True}])
    try:
        c = client()
        c.login("bob", "bob-secret")
        files = c.plain_decrypted("requestEnforced")["files"]
        assert files == docs and files[0]["url"].startswith(standin["url"] + "/enforced/")
        content = kvclient.request(files[0]["url"], standin["caFile"]).body
        assert kc.digest("sha-256", content) == files[0]["hash"] == kc.sha256_hex("Terms 1")
        # Over the plain listener, on loopback.
        assert standin["plainUrl"].startswith("http://127.0.0.1:")
        assert files[2]["url"] == standin["plainUrl"] + "/enforced/AGB%20%E2%82%AC.txt"
        plain = kvclient.request(files[2]["url"], None).body
        assert kc.digest("sha-256", plain) == files[2]["hash"] == kc.sha256_hex("Условия 2")
    finally:
        admin("POST", "/enforced", [])


def test_request_log_names_the_form_fields(client, admin):
    c = client()
    c.login("bob", "bob-secret")
    c.encrypted("sendEmail", {"from": "", "to": ["alice@example.com"],
                              "mimeSig": kc.sha256_hex("m")}, {"mime": "m"})
    entry = admin("GET", "/requests?op=sendEmail")[-1]
    assert sorted(entry["fields"]) == ["data", "mime"] and entry["status"] == "OK"
    assert json.loads(entry["data"])["op"] == "sendEmail"


def test_provider_list_default_replaced_and_faulted(standin, admin):
    url = standin["url"] + "/providerlist.json"
    listed = kvclient.request(url, standin["caFile"]).json()
    assert listed["Stand-in Provider"]["url"] == standin["url"]
    assert listed["Retired Provider"]["url"] == ""
    assert set(listed["Alpha Secure"]) == {"url", "logo", "logoname", "type", "compatibility",
                                           "country"}
    admin("POST", "/providerlist", {"text": "  {\"X\": {\"url\": \"https://x\"}}"})
    assert kvclient.request(url, standin["caFile"]).body == b"  {\"X\": {\"url\": \"https://x\"}}"
    admin("POST", "/faults", {"op": "providerList", "kind": "garbage"})
    assert kvclient.request(url, standin["caFile"]).body.startswith(b"<html>")
    admin("POST", "/providerlist", {"default": True})
    assert "Stand-in Provider" in kvclient.request(url, standin["caFile"]).json()

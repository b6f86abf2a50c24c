"""Accounts, identities, enforced documents and provider settings of the stand-in, from a seed.

A seed is a JSON object (all members optional):

  {"provider": {"name", "id", "version", "homepage", "supportEmail", "supportContact",
                "confChkSum", "messageBodyHtml", "messageBodyPlain", "providerLogo",
                "ruleServerId", "allowDefaultIdentity"},
   "identityKeyBits": 2048,
   "accounts": [{"username", "password", "email", "aliases": [], "realName", "accountType",
                 "memberInfo", "oldPasswords": [], "lookupStatus", "resetStatus",
                 "providerUrl", "allowDefaultIdentity", "metrics": {}, "userData": {},
                 "identities": [{"userId", "privateKey", "keyBits", "keyDate", "ownerType",
                                 "ownerName", "ownerOrganisation", "authLevel", "vatNumber",
                                 "providerId", "providerName", "unlockCode"}]}],
   "enforced": [{"file", "text" | "base64", "hash", "url", "plain"}]}

Identities without "privateKey" get a new RSA key when the seed is loaded. An enforced document
without "url" is served by the stand-in itself: over https, or with "plain": true over plain http.
"""

import base64
import copy
import datetime
import hashlib
import urllib.parse

import kvcrypto as kc

DEFAULT_PROVIDER = {
    "name": "kessvo test provider",
    "id": 42,
    "version": "4.2.0",
    "homepage": "https://www.example.com/",
    "supportEmail": "support@example.com",
    "supportContact": "Test Support, +49 30 1234567",
    "confChkSum": "C0NF1",
    "messageBodyHtml": base64.b64encode(b"<p>Sent with kessvo.</p>").decode("ascii"),
    "messageBodyPlain": base64.b64encode(b"Sent with kessvo.").decode("ascii"),
    "providerLogo": "",
    "ruleServerId": "rules-1",
    "allowDefaultIdentity": True,
}


class SeedError(ValueError):
    pass


class Identity:
    """One RSA identity issued to an account (UserID 2 or more)."""

    def __init__(self, fields, unlock_code=""):
        self.fields = fields
        self.unlock_code = unlock_code

    @property
    def user_id(self):
        return int(self.fields["UserID"])

    @property
    def auth_level(self):
        return int(self.fields["AuthLevel"] or 0)

    @property
    def public_key(self):
        return self.fields["PublicKey"]

    def hash(self):
        return kc.identity_hash(self.fields)

    def certificate(self):
        return kc.certificate_text(self.fields)

    def text(self):
        """The identity file: thirteen key=value lines joined by LF."""
        return "\n".join(k + "=" + self.fields.get(k, "") for k in kc.IDENTITY_FIELDS)

    def public_info(self):
        return {"fields": {k: v for k, v in self.fields.items() if k != "PrivateKey"},
                "privateKey": self.fields["PrivateKey"], "identityText": self.text(),
                "identityHash": self.hash(), "certificate": self.certificate(),
                "unlockCode": self.unlock_code}


def make_identity(spec, provider, owner, key_bits):
    user_id = int(spec.get("userId", 0))
    if user_id < 2:
        raise SeedError("identities of accounts need a userId of 2 or more")
    private = spec.get("privateKey")
    if private:
        public = kc.rsa_public_of(private)
    else:
        private, public = kc.rsa_generate(int(spec.get("keyBits", key_bits)))
    bits = kc.rsa_public_key(public).key_size
    key_date = spec.get("keyDate") or datetime.datetime.now().strftime("%Y/%m/%d %H:%M:%S")
    fields = {
        "UserID": str(user_id),
        "PrivateKey": private,
        "PublicKey": public,
        "KeyLength": str(bits),
        "KeyType": "RSA",
        "KeyDate": key_date,
        "ProviderID": str(spec.get("providerId", provider["id"])),
        "ProviderName": spec.get("providerName", provider["name"]),
        "OwnerType": spec.get("ownerType", "person"),
        "OwnerName": spec.get("ownerName", owner),
        "OwnerOrganisation": spec.get("ownerOrganisation", ""),
        "AuthLevel": str(spec.get("authLevel", 0)),
        "VATNumber": spec.get("vatNumber", ""),
    }
    return Identity(fields, spec.get("unlockCode", ""))


class Account:
    def __init__(self, spec, provider, key_bits):
        for key in ("username", "password", "email"):
            if not isinstance(spec.get(key), str) or not spec[key]:
                raise SeedError("accounts need %r" % key)
        self.username = spec["username"]
        self.password = spec["password"]
        self.email = spec["email"]
        self.aliases = list(spec.get("aliases", []))
        self.real_name = spec.get("realName", self.username)
        self.account_type = spec.get("accountType", "private")
        self.member_info = spec.get("memberInfo", "member")
        self.old_passwords = list(spec.get("oldPasswords", []))
        self.lookup_status = spec.get("lookupStatus", "")
        self.reset_status = spec.get("resetStatus", "")
        self.provider_url = spec.get("providerUrl", "")
        self.allow_default_identity = spec.get("allowDefaultIdentity",
                                               provider.get("allowDefaultIdentity", True))
        self.metrics = copy.deepcopy(spec.get("metrics", {"containersSent": 0, "credits": 100}))
        self.user_data = copy.deepcopy(spec.get("userData", {}))
        self.identities = [make_identity(i, provider, self.real_name, key_bits)
                           for i in spec.get("identities", [])]

    def addresses(self):
        """Every address of the account, lower case."""
        return [a.strip().lower() for a in [self.email] + self.aliases]

    def identity(self, user_id):
        return next((i for i in self.identities if i.user_id == user_id), None)

    def deliverable_identity(self):
        return next((i for i in self.identities if i.unlock_code), None)

    def user_data_answer(self):
        answer = {"userName": self.username, "realName": self.real_name,
                  "accountType": self.account_type, "mainEmail": self.email}
        answer.update(self.user_data)
        return answer

    def public_info(self):
        return {"username": self.username, "password": self.password, "email": self.email,
                "aliases": self.aliases, "realName": self.real_name,
                "accountType": self.account_type, "memberInfo": self.member_info,
                "identities": [i.public_info() for i in self.identities]}

    def update(self, changes):
        simple = {"password": "password", "realName": "real_name", "memberInfo": "member_info",
                  "accountType": "account_type", "lookupStatus": "lookup_status",
                  "resetStatus": "reset_status", "providerUrl": "provider_url",
                  "allowDefaultIdentity": "allow_default_identity", "metrics": "metrics",
                  "userData": "user_data", "oldPasswords": "old_passwords",
                  "aliases": "aliases"}
        for key, value in changes.items():
            if key not in simple:
                raise SeedError("cannot change %r" % key)
            setattr(self, simple[key], value)


class EnforcedDocument:
    def __init__(self, spec):
        name = spec.get("file")
        if not isinstance(name, str) or not name:
            raise SeedError("enforced documents need a file name")
        self.file = name
        if "base64" in spec:
            self.content = base64.b64decode(spec["base64"])
        else:
            self.content = spec.get("text", "").encode("utf-8")
        self.hash = spec.get("hash") or hashlib.sha256(self.content).hexdigest().upper()
        self.url = spec.get("url", "")
        self.plain = spec.get("plain") is True

    def entry(self, store):
        base = store.plain_url if self.plain else store.base_url
        url = self.url or base + "/enforced/" + urllib.parse.quote(self.file)
        return {"file": self.file, "url": url, "hash": self.hash}


class Seed:
    def __init__(self, spec):
        self.provider = dict(DEFAULT_PROVIDER)
        self.provider.update(spec.get("provider", {}))
        self.key_bits = int(spec.get("identityKeyBits", 2048))
        self.accounts = []
        for a in spec.get("accounts", []):
            self.add_account(a)
        self.enforced = [EnforcedDocument(d) for d in spec.get("enforced", [])]

    def add_account(self, spec):
        account = Account(spec, self.provider, self.key_bits)
        if self.find_account(account.username) or self.account_by_address(account.email):
            raise SeedError("account %r exists" % account.username)
        self.accounts.append(account)
        return account

    def find_account(self, name):
        """The account whose user name is `name`, or whose address it is (any letter case)."""
        for a in self.accounts:
            if a.username == name:
                return a
        return self.account_by_address(name)

    def account_by_address(self, address):
        address = address.strip().lower()
        return next((a for a in self.accounts if address in a.addresses()), None)

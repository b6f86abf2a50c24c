"""What the provider serves by GET: the old providers' challenge login "phpAutoLogin.php", the
web portal pages, the connection check page and the enforced documents.

phpAutoLogin.php:
  ?[lg=LANG]                        -> "OK|<20-character challenge>|PHPSESSID=<26 hex>"
  ?u=USER&p=PROOF&PHPSESSID=..[&lg] -> "OK", or "ERROR|..." when the proof is wrong
  PROOF = SHA-1(SHA-1(password) + SHA-1(challenge)), each as 40 lower-case hex digits.
providerlist.json: the maker's list of providers, an object of display name -> {"url", "logo",
"logoname", "type", "compatibility", "country"}; by default this stand-in under two names, one
other provider and one entry without "url"; the admin endpoint replaces the text.
The SDK page "sdk.php" is sdk_page.py's. Portal pages (any other "*.php" but kessvo2.php and
sdk.php) answer 200 with a small HTML page naming the account when the query carries a valid
"ws=..." (from getWebSession) or "PHPSESSID=..." (after the challenge login), else 403.
"""

import hashlib
import html
import json
import secrets
import urllib.parse

from sdk_page import SdkPage


def sha1_lower(text):
    return hashlib.sha1(text.encode("utf-8")).hexdigest()


class Portal:
    def __init__(self, store):
        self.store = store
        self.sdk = SdkPage(store)

    def get(self, path, query):
        """(HTTP status, content type, body bytes, op name for logs and faults)."""
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        name = urllib.parse.unquote(path.lstrip("/"))
        if name == "providerlist.json":
            return 200, "application/json", self.provider_list().encode("utf-8"), "providerList"
        if name == "connCheck.html":
            return 200, "text/html; charset=utf-8", b"<html><body>OK</body></html>", "connCheck"
        if name.startswith("enforced/"):
            return self.enforced(name[len("enforced/"):]) + ("download",)
        if name == "phpAutoLogin.php":
            return (200, "text/plain; charset=utf-8",
                    self.auto_login(params).encode("utf-8"), "phpAutoLogin")
        if name == "sdk.php":
            answer, op = self.sdk.get(params)
            return 200, "text/plain; charset=utf-8", answer.encode("utf-8"), op
        if name.endswith(".php") and "/" not in name and name != "kessvo2.php":
            return self.page(name, params) + ("portal",)
        return 404, "text/plain", b"not found", "unknown"

    def provider_list(self):
        with self.store.lock:
            if self.store.provider_list is not None:
                return self.store.provider_list
            url = self.store.base_url

        def entry(address, country):
            return {"url": address, "logo": "", "logoname": "", "type": "public",
                    "compatibility": "4", "country": country}

        return json.dumps({"Stand-in Provider": entry(url, "DE"),
                           "beta mail": entry("https://127.0.0.1:1/", "FR"),
                           "Alpha Secure": entry(url, "CH"),
                           "Retired Provider": entry("", "AT")})

    def enforced(self, file_name):
        for doc in self.store.seed.enforced:
            if doc.file == file_name:
                return 200, "application/octet-stream", doc.content
        return 404, "text/plain", b"no such document"

    def auto_login(self, params):
        def one(key):
            values = params.get(key, [])
            return values[0] if len(values) == 1 else None

        if "u" not in params:
            challenge = secrets.token_hex(10).upper()
            parameter = "PHPSESSID=" + secrets.token_hex(13)
            with self.store.lock:
                self.store.auto_logins[parameter] = {"challenge": challenge, "account": None,
                                                     "language": one("lg") or ""}
            return "OK|%s|%s" % (challenge, parameter)
        user, proof, sid = one("u"), one("p"), one("PHPSESSID")
        with self.store.lock:
            pending = self.store.auto_logins.get("PHPSESSID=%s" % sid)
        if pending is None or pending["account"] is not None or user is None:
            return "ERROR|unknown or used challenge"
        account = self.store.seed.find_account(user)
        if account is None:
            return "ERROR|unknown user"
        expected = sha1_lower(sha1_lower(account.password) + sha1_lower(pending["challenge"]))
        if proof != expected:
            return "ERROR|wrong proof"
        with self.store.lock:
            pending["account"] = account
        return "OK"

    def page(self, name, params):
        account = None
        with self.store.lock:
            for key, value in params.items():
                parameter = "%s=%s" % (key, value[0])
                if key == "ws":
                    account = self.store.web_sessions.get(parameter)
                elif key == "PHPSESSID":
                    pending = self.store.auto_logins.get(parameter)
                    account = pending["account"] if pending else None
                if account:
                    break
        if account is None:
            return 403, "text/html; charset=utf-8", b"<html><body>not logged in</body></html>"
        body = "<html><body><h1>%s</h1><p>logged in as %s</p></body></html>" % (
            html.escape(name), html.escape(account.username))
        return 200, "text/html; charset=utf-8", body.encode("utf-8")

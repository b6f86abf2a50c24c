"""The settings dialog (-C) of the release program against the settings file: every field shows
what the file holds, Save without a change leaves the file as it was byte for byte, a change
stays after a restart."""
import base64
import configparser

SETTINGS = "kessvo client configuration"
LANGUAGES = {"en": "English", "de": "Deutsch"}


def parsed(settings):
    ini = configparser.ConfigParser(interpolation=None)
    ini.optionxform = str
    ini.read_string(settings.decode("utf-8-sig"))
    return ini


def stored(profile):
    return parsed(profile.settings())


def stored_signature(ini):
    """The signature as the file holds it: Base64 of its UTF-16LE text."""
    return base64.b64decode(ini["SMTP"]["signature"]).decode("utf-16-le")


def shows_what_is_stored(program, ini, account_password):
    """Every field of the dialog against the settings file, tab by tab."""
    user, smtp = ini["USER"], ini["SMTP"]
    program.tab("pnlSettings", "kessvo")
    assert program.text_of("strAccountUsername") == user["kessvoUsername"]
    assert program.gadget("strAccountPassword").get_character_count() == len(account_password)
    assert program.text_of("txtProviderName") == user["kessvoProviderName"]
    assert program.text_of("strCommAddress") == user["kessvoCommAddress"]
    program.tab("pnlSettings", "Program")
    assert program.text_of("cboLanguage") == LANGUAGES[ini["GUI"]["language"]]
    protection = "cboProtection2" if ini["OTHER"]["usePass"] == "1" else "cboProtection1"
    assert program.is_checked(protection)
    program.tab("pnlSettings", "E-mail")
    assert program.is_checked("chkSystemMailer") == (smtp["useSystemMailer"] == "1")
    for field, key in (("strSmtpServer", "server"), ("strSmtpPort", "port"),
                       ("strSenderAddress", "senderAddress"), ("strReturnAddress", "returnAddress"),
                       ("strSmtpUsername", "username")):
        assert program.text_of(field) == smtp[key], field
    assert program.is_checked("chkSmtpTLS") == (smtp["useTLS"] == "1")
    assert program.is_checked("chkCopyToSender") == (smtp["copyToSender"] == "1")


def open_settings(profile, shots, step):
    program = profile.start("-C")
    window = program.window(SETTINGS)
    program.gadget("strAccountUsername")
    shots.take(step, window)
    return program, window


def save(program, window):
    program.click("btnSave")
    program.wait_for_window_gone(window, "the settings to close")
    assert program.finish() == 0


def test_every_value_shown_and_kept(people, shots):
    alice = people("alice")
    password = alice.set_up("alice")["password"]
    before = alice.settings()
    ini = stored(alice)
    assert ini["SMTP"]["senderAddress"], "the account set-up stores the sender address"

    # Open, look, Save: the file stays as it was.
    program, window = open_settings(alice, shots, "opened")
    shows_what_is_stored(program, ini, password)
    save(program, window)
    assert alice.settings() == before, "Save without a change rewrote the settings file"

    # A change of each kind: typed text, a check box, the signature (any script).
    signature = "Grüße – Алиса, 爱丽丝 🌍"
    program, window = open_settings(alice, shots, "to_change")
    program.type_into("strCommAddress", "notify@example.com")
    program.tab("pnlSettings", "E-mail")
    program.check("chkSystemMailer", False)
    program.type_into("strSmtpServer", "127.0.0.1")
    program.type_into("strSmtpPort", "2525")
    program.type_into("strReturnAddress", "replies@example.com")
    program.check("chkCopyToSender", False)
    program.tab("pnlSettings", "E-mail signature")
    program.type_into("edtSignature", signature)
    shots.take("changed", window)
    save(program, window)
    ini = stored(alice)
    assert ini["USER"]["kessvoCommAddress"] == "notify@example.com"
    assert (ini["SMTP"]["server"], ini["SMTP"]["port"]) == ("127.0.0.1", "2525")
    assert ini["SMTP"]["returnAddress"] == "replies@example.com"
    assert (ini["SMTP"]["useSystemMailer"], ini["SMTP"]["copyToSender"]) == ("0", "0")
    assert ini["SMTP"]["senderAddress"] == parsed(before)["SMTP"]["senderAddress"]

    # After a restart the dialog shows what was saved.
    program, window = open_settings(alice, shots, "reopened")
    shows_what_is_stored(program, ini, password)
    program.tab("pnlSettings", "E-mail signature")
    # Saved as HTML (a text without tags is converted on Save), and shown as typed.
    assert program.text_of("edtSignature") == signature
    assert stored_signature(ini) == "Gr&uuml;&szlig;e – Алиса, 爱丽丝 🌍"
    shots.take("reopened_signature", window)
    changed = alice.settings()
    save(program, window)
    assert alice.settings() == changed

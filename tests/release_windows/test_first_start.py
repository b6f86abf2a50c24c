"""A new user's first minutes with the release program: the first start runs the configuration
wizard, the compose window follows; the user sets up the outgoing mail in the settings, creates a
container and sends another to the loopback SMTP server; the recipient opens what arrived by
-D -i, by a bare file argument and through the desktop entry's command."""
import configparser
import email
import email.policy
import os
import re
import shlex

import driver

COMPOSE = re.compile(r"^kessvo test provider kessvo client version ")
SETTINGS = "kessvo client configuration"
WIZARD = "kessvo Configuration"
PROVIDER = "kessvo test provider"
SUBJECT = "Quarterly figures – Отчёт 第三季度"
BODY = "Dear Bob, the figures are attached."


def test_wizard_compose_send_and_open(people, smtp, shots, work):
    alice = people("alice")
    facts = alice.standin.accounts["alice"]
    bob_address = alice.standin.accounts["bob"]["email"]

    # The first start: the wizard, its provider list (Control+M), the stand-in chosen.
    program = alice.start()
    wizard = program.window(WIZARD)
    program.gadget("strWizardAccount")
    shots.take("wizard", wizard)
    driver.keys(program, wizard, "ctrl+m")
    program.choose("cboWizardProvider", "Stand-in Provider")
    wizard = program.window(WIZARD)
    driver.wait_for(lambda: program.text_of("strWizardUrl") == alice.standin.url,
                    what="the stand-in's address in the wizard")
    program.type_into("strWizardAccount", "alice")
    program.type_into("strWizardPassword", facts["password"])
    shots.take("wizard_provider", wizard)
    program.click("btnWizardLogin")

    # The compose window follows, with the provider's name where the program shows it.
    compose = program.window(COMPOSE)
    assert program.text_of("compose.providerLink") == "Go to " + PROVIDER
    shots.take("compose", compose)

    # The outgoing mail, set in the settings opened from the compose window.
    program.click("compose.settings")
    settings = program.window(SETTINGS)
    assert program.text_of("strAccountUsername") == "alice"
    assert program.text_of("txtProviderName") == PROVIDER
    program.tab("pnlSettings", "E-mail")
    program.check("chkSystemMailer", False)
    program.type_into("strSmtpServer", "127.0.0.1")
    program.type_into("strSmtpPort", str(smtp.port))
    program.check("chkSmtpTLS", False)
    assert program.text_of("strSenderAddress") == facts["email"]
    shots.take("settings_mail", settings)
    program.click("btnSave")
    program.wait_for_window_gone(settings, "the settings to close")

    # Create kvc: the container saved where the user says; the form is emptied after it.
    files = {"summary.txt": b"Quarterly summary\n", "Отчёт €.bin": os.urandom(70000)}
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    fill_in(program, work, bob_address, files, shots, "to_create")
    program.click("compose.create")
    created = os.path.join(work, "created.kvc")
    driver.choose_file(program, created)
    program.answer_box("OK", expect="registered and saved successfully")
    assert os.path.getsize(created) > 70000

    # Send: the container goes out as the attachment of a mail.
    fill_in(program, work, bob_address, files, shots, "to_send")
    program.click("compose.send")
    program.answer_box("OK", expect="registered and was successfully sent")
    driver.wait_for(lambda: os.path.exists(smtp.message(1)), what="the mail at the SMTP server")
    shots.take("sent", compose)
    driver.close_window(program, compose)
    assert program.finish() == 0
    sent = configparser.ConfigParser(interpolation=None)
    sent.read_string(alice.settings().decode("utf-8-sig"))
    assert sent["SMTP"]["server"] == "127.0.0.1" and sent["SMTP"]["port"] == str(smtp.port)
    assert sent["SMTP"]["senderAddress"] == facts["email"]

    received = os.path.join(work, "received.kvc")
    with open(smtp.message(1), "rb") as f:
        mail = email.message_from_binary_file(f, policy=email.policy.default)
    attached = [p for p in mail.iter_attachments() if p.get_filename().endswith(".kvc")]
    assert len(attached) == 1, [p.get_filename() for p in mail.iter_attachments()]
    with open(received, "wb") as f:
        f.write(attached[0].get_content())

    # The recipient opens it three ways.
    bob = people("bob")
    bob.set_up("bob")
    entry = desktop_command(bob.release, received)
    for step, program in (("open_by_option", bob.start("-D", "-i", received)),
                          ("open_by_argument", bob.start(created)),
                          ("open_by_desktop_entry", bob.start(argv=entry))):
        window = driver.reading_window(program, shots, step, (SUBJECT, BODY))
        assert sorted(row[0] for row in program.rows_of("reader.attachments")) == sorted(files)
        driver.close_window(program, window)
        assert program.finish() == 0


def fill_in(program, work, to, files, shots, step):
    """The form as a user fills it: the files through the chooser, recipient, subject and a
    line typed into the message."""
    for name in files:
        program.click("compose.add")
        driver.choose_file(program, os.path.join(work, name))
    program.type_into("compose.to", to)
    program.type_into("compose.subject", SUBJECT)
    editor = program.gadget("compose.editor", enabled=False)
    area = driver.wait_for(lambda: driver.find(editor, lambda node: node.get_role() ==
                                               driver.Atspi.Role.ENTRY), what="the message editor")
    driver.click_at(area)
    driver.xdotool("type", "--delay", "10", BODY)
    driver.wait_for(lambda: BODY in program.page_text("compose.editor"), what="the typed message")
    driver.wait_for(lambda: [row[0] for row in program.rows_of("compose.attachments")] ==
                    list(files), what="the attachments listed")
    shots.take(step, program.window(COMPOSE))


def desktop_command(release, path):
    """The desktop entry's command for opening `path`, as a file manager runs it."""
    with open(os.path.join(release, "share/kessvo/kessvo-client.desktop"), encoding="utf-8") as f:
        entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    command = shlex.split(entry["Exec"])
    assert "%f" in command, entry["Exec"]
    return [path if word == "%f" else word for word in command]

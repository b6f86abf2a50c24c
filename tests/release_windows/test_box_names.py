"""Every box of the release program is announced by its own title and text, also after an error
box in the same process: the program keeps its box windows and shows later boxes in them, and a
box once named "Error" by the toolkit (for its kind) kept that name for every later box, whatever
its title. Walked in the settings dialog (-C), in each language of the program: Check (a notice),
Reset configuration (a question, answered No), a test mail to a closed port (the error box), then
Check, the question, a test mail that arrives and a Check with a wrong password (the program's own
status box) again. Each box is an alert whose name is its title and whose description is its
text, the text it shows; its button is pressed as a user does."""
import os
import socket

import pytest

import driver

LANGUAGES = ("en", "de", "fr", "cn")
ACCOUNT_TAB, MAIL_TAB = 0, 3


def table_text(table, key, language):
    """The text of `key` in `language` from one of the program's tables (main texts, or the error
    texts with their quoted cells)."""
    path = os.path.join(driver.SOURCE, "resources", *table)
    columns = None
    with open(path, encoding="utf-8-sig") as f:
        for line in f:
            cells = [c[1:-1] if len(c) > 1 and c[0] == c[-1] == '"' else c
                     for c in line.rstrip("\n").split("\t")]
            if columns is None:
                columns = cells
            elif len(cells) > 1 and cells[1] == key:
                return cells[columns.index(language)].replace("\\n", "\n")
    raise AssertionError("no text %r in %s" % (key, path))


def main_text(key, language):
    return table_text(("client", "main.tsv"), key, language)


def error_text(key, language):
    return table_text(("ErrorMessages.tsv",), key, language)


def closed_port():
    """A loopback port nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def show_tab(program, index):
    panel = program.gadget("pnlSettings")
    panel.select_child(index)
    driver.wait_for(lambda: driver.showing(panel.get_child_at_index(index)), 30,
                    "the tab %d shown" % index)


class Walk:
    """The boxes of one settings dialog, each read as a screen reader meets it."""

    def __init__(self, program, shots, language):
        self.program, self.shots, self.language = program, shots, language
        self.seen = []

    def box_from(self, button, title, says, answer="Return", whole=True):
        """Presses `button` of the dialog, waits for the one box it shows and checks what it is
        announced as: an alert named `title` whose description is its text, `says` (or, unless
        `whole`, a text holding it). Answers it with Return or the button named `answer`."""
        self.program.click(button)
        window, text = driver.wait_for(lambda: next(iter(self.program.boxes()), None),
                                       what="the box of %s" % button)
        self.seen.append(title)
        self.shots.take(button, window)
        assert len(self.program.boxes()) == 1, [w.get_name() for w, _ in self.program.boxes()]
        assert window.get_role() == driver.Atspi.Role.ALERT, window.get_role_name()
        name, description = window.get_name(), window.get_description()
        assert name == title, "box %d (%s) announced as %r, its title is %r" % (
            len(self.seen), button, name, title)
        assert description == text, (description, text)
        assert text == says if whole else says in text, (text, says)
        if answer == "Return":
            # A real key, in the box brought to the front by its title.
            driver.keys(self.program, window, "Return")
            self.program.wait_for_window_gone(window, "the box %r to close" % title)
        else:
            self.program.answer_box(answer, expect=says)


@pytest.mark.parametrize("language", LANGUAGES)
def test_every_box_announced_by_its_own_title(people, smtp, shots, language):
    alice = people("alice")
    sender = alice.set_up("alice")["email"]
    alice.set_language(language)
    program = alice.start("-C")
    settings = program.window_with("btnSave")
    walk = Walk(program, shots, language)
    validated = main_text("SettingsValidated", language)
    are_you_sure = main_text("AreYouSure", language)
    reset = main_text("ResetConfigurationExplained", language)
    sending_error = main_text("EmailSendingError", language)

    # Before any error: the notice and the question.
    walk.box_from("btnCheckAccount", "Info", validated)
    walk.box_from("btnResetConfiguration", are_you_sure, reset, answer="No")

    # The error box: a test mail to a port where nothing listens.
    show_tab(program, MAIL_TAB)
    program.check("chkSystemMailer", False)
    program.type_into("strSmtpServer", "127.0.0.1")
    program.type_into("strSmtpPort", str(closed_port()))
    program.check("chkSmtpTLS", False)
    walk.box_from("btnTestMail", "Error", sending_error + "\n\n", whole=False)

    # Every box after it, by its own title.
    show_tab(program, ACCOUNT_TAB)
    walk.box_from("btnCheckAccount", "Info", validated)
    walk.box_from("btnResetConfiguration", are_you_sure, reset, answer="No")
    show_tab(program, MAIL_TAB)
    program.type_into("strSmtpPort", str(smtp.port))
    walk.box_from("btnTestMail", "Info",
                  main_text("TestEmailSent", language).replace("<EMAIL>", sender))
    driver.wait_for(lambda: os.path.exists(smtp.message(1)), what="the test mail at the server")
    show_tab(program, ACCOUNT_TAB)
    program.type_into("strAccountPassword", "wrong password")
    walk.box_from("btnCheckAccount", error_text("StatusBoxTitle", language),
                  error_text("InvalidLogin", language), whole=False)
    # And a box of the toolkit after the program's own.
    walk.box_from("btnResetConfiguration", are_you_sure, reset, answer="No")

    program.click("btnCancel")
    program.wait_for_window_gone(settings, "the settings to close")
    assert program.finish() == 0

"""The program's error box as a screen reader user meets it, judged from what Orca, the screen
reader users run, says (its speech goes to no synthesiser; its log is read): a check of a wrong
password in the settings dialog shows the box, and Orca says its title and its text once (it said
the text twice: once from the label that shows it, once as the box's description). Tab and
Shift+Tab walk the box's stops round and round, OK, Copy to clipboard and the help text, each said
by its name (Tab stayed in the help text, typing tabs into it). Return does what each stop says:
on Copy to clipboard it copies the text and the help, and the notice that says so (a box of the
toolkit) is said once too and closes with Return; in the help text, which stays editable, it
breaks the line; on OK it closes the box, and the settings are there again."""
import os

import gi
import pytest

import driver

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402
from screen_reader import ScreenReader
from test_box_names import error_text
from test_keyboard_only import focus  # noqa: F401

TITLE = error_text("StatusBoxTitle", "en")
# The box's stops by accessible id, in Tab's order from OK, with what Orca says as each is reached.
STOPS = (("btnOk", "%s push button." % error_text("StatusBoxOk", "en")),
         ("btnCopy", "%s push button." % error_text("CopyToClipboard", "en")),
         ("edtHelp", "%s text." % error_text("AdditionalInformation", "en")))
# The notice after a copy: its title and text.
NOTICE = (error_text("CopyToClipboard", "en"), error_text("CopiedToClipboard", "en"))
SETTINGS = "kessvo client configuration"


@pytest.fixture
def orca(work, shots):
    with ScreenReader(os.path.join(work, "orca"), shots.folder) as reader:
        yield reader


def said_once(said, text, what):
    """Fails unless `text` is in exactly one utterance of `said`."""
    found = [u for u in said if text in u]
    assert len(found) == 1, "%s: said %d times in %r" % (what, len(found), said)


def step(orca, focus, key, stop):
    """Presses `key` and waits for the focus on `stop` (id, what Orca says), said by Orca."""
    ident, announced = stop
    mark = orca.mark()
    driver.press(key)
    focus.on(ident)
    orca.wait_said(lambda said: announced in said, mark, "%r after %s" % (announced, key))


def test_box_said_once_and_walked_round_by_tab(people, shots, orca, focus):
    alice = people("alice")
    alice.set_up("alice")
    program = alice.start("-C")
    settings = program.window(SETTINGS)
    # Orca knows the program before the box comes: it says the field that the keys reach.
    known = orca.mark()
    password = program.gadget("strAccountPassword")
    driver.wait_for(password.grab_focus, what="the password field focused")
    orca.wait_said(lambda said: len(said) > 0, known, "the password field")
    program.type_into("strAccountPassword", "falsches Passwort €")
    shown = orca.mark()
    program.click("btnCheckAccount")
    box, text = driver.wait_for(lambda: next(iter(program.boxes()), None), what="the error box")
    assert error_text("InvalidLogin", "en") in text and "Status-Code 10." in text, text
    # Announced as it takes the keys: its title and text, then OK, where the focus starts.
    said = orca.wait_said(lambda said: STOPS[0][1] in said, shown, "the box and its OK")
    said = said[:said.index(STOPS[0][1])]
    said_once(said, "alert %s." % TITLE, "the box's title")
    said_once(said, text, "the box's text")
    shots.take("box", box)

    # Two rounds each way, every stop said as the keys reach it.
    for key, order in (("Tab", (STOPS[1:] + STOPS[:1]) * 2), ("shift+Tab", STOPS[::-1] * 2)):
        for stop in order:
            step(orca, focus, key, stop)
    shots.take("walked", box)

    # Return on Copy to clipboard: the notice, said once, closed by Return over the box.
    step(orca, focus, "Tab", STOPS[1])
    noticed = orca.mark()
    driver.press("Return")
    notice = driver.wait_for(lambda: next((w for w, _ in program.boxes() if w != box), None),
                             what="the notice that the text was copied")
    said = orca.wait_said(lambda said: any(NOTICE[1] in u for u in said), noticed,
                          "the notice's text")
    shots.take("notice", notice)
    copied = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or ""
    assert copied.startswith(text + "\n\n") and len(copied) > len(text) + 2, copied
    said_once(said, "alert %s." % NOTICE[0], "the notice's title")
    said_once(orca.said(noticed), NOTICE[1], "the notice's text")
    driver.press("Return")
    program.wait_for_window_gone(notice, "Return to close the notice")
    assert driver.still_shown(box), "Return at the notice closed the box under it"

    # Return in the help text breaks its line, as in any text that takes typing; the box stays.
    help_text = program.gadget("edtHelp", within=box)
    before = driver.text_of(help_text)
    step(orca, focus, "Tab", STOPS[2])
    driver.press("Return")
    driver.wait_for(lambda: driver.text_of(help_text).count("\n") == before.count("\n") + 1, 60,
                    "a line break in the help text")
    assert driver.still_shown(box)

    # Return on OK closes it.
    step(orca, focus, "Tab", STOPS[0])
    driver.press("Return")
    program.wait_for_window_gone(box, "Return on OK to close the box")
    program.click("btnCancel")
    program.wait_for_window_gone(settings, "the settings to close")
    assert program.finish() == 0

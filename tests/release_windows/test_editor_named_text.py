"""A message whose text carries the names the editor's page gives its own controls (the colour
list's id, its entries' role and data attributes, the tool bar's key hint): handed over as the
body file of /COMPOSE, and as the signature of the settings. The colour list opens by keys at
black, red is chosen, "rot" typed, and the message sent: what bob extracts is the text as it came
in, the red word added. The text once took the controls over: the list never opened and its
block was sent hidden, the script stopped at its start (no tool bar, Send refused), a word was
replaced by a colour's name or by the tool bar's key hint."""
import base64
import email
import email.policy
import os
import re

import pytest

import driver
from driver import Atspi
from test_keyboard_only import (back_to_text_end, colour_control_by_keys,  # noqa: F401
                                compose_window, focus, page_focus_on, text_made_anew, text_of,
                                use_loopback_mail)

# Each written as the editor writes it back: it comes back unchanged.
NAMED = ('<div id="colours" role="listbox" data-tip="colour" class="sep"><p>Блок € 你好</p></div>'
         '<p><span id="colour" role="combobox" data-tip="red">x Привет</span> '
         '<span role="option" data-tip="red" data-value="#7d3c98" tabindex="-1">'
         'important words שלום</span> '
         '<a id="toolbarKeys" href="https://example.org/">words 🌍</a> '
         '<span id="addEventListener" class="name">مرحبا</span></p>')
SHOWN = ("Блок € 你好", "x Привет", "important words שלום", "words 🌍", "مرحبا")
RED = re.compile(r'<(font color="#c0392b"|span style="color: rgb\(192, 57, 43\);")>rot</(font|span)>')
SUBJECT = "Benannt – Названия 名称"


def with_signature(profile, signature):
    """The settings' signature, as the settings dialog stores it (Base64 of its UTF-16LE text)."""
    with open(profile.settings_file, encoding="utf-8-sig") as f:
        text = f.read()
    stored = base64.b64encode(signature.encode("utf-16-le")).decode("ascii")
    text, count = re.subn(r"(?m)^signature\s*=.*$", "signature=" + stored, text)
    if count == 0:
        text = text.replace("[SMTP]\n", "[SMTP]\nsignature=%s\n" % stored, 1)
    assert "signature=" + stored in text, text
    with open(profile.settings_file, "w", encoding="utf-8") as f:
        f.write(text)


@pytest.mark.parametrize("way", ["body", "signature"])
def test_named_text_sent_as_it_came_in(people, smtp, work, shots, focus, way):
    alice = people("alice")
    alice.set_up("alice")
    bob = people("bob")
    bob_address = bob.set_up("bob")["email"]
    use_loopback_mail(alice, smtp.port)
    with_signature(alice, NAMED if way == "signature" else "")
    body = os.path.join(work, "body.html")
    with open(body, "w", encoding="utf-8") as f:
        f.write(NAMED if way == "body" else "<p>Hallo</p>")
    program = alice.start("/COMPOSE", body, SUBJECT, bob_address, "3")
    compose, text = compose_window(program)
    driver.wait_for(lambda: all(words in text_of(text) for words in SHOWN), 60,
                    "the text shown whole")
    driver.activate(program, compose)
    focus.on("compose.to")
    back_to_text_end(focus)
    before = text_of(text)
    # Red chosen from the list by keys.
    colour_control_by_keys(focus)
    driver.press("Return")
    page_focus_on(focus, Atspi.Role.LIST_ITEM, "Black")
    driver.press("Down")
    page_focus_on(focus, Atspi.Role.LIST_ITEM, "Red")
    driver.press("Return")
    text = text_made_anew(program, text)
    driver.xdotool("type", "--delay", "20", "rot")
    # At the end: after the line the body's break left empty, where there is one.
    driver.wait_for(lambda: text_of(text).endswith("rot") and
                    text_of(text)[:-3].rstrip("\n") == before, 60,
                    "'rot' typed at the end of %r" % before)
    shots.take("named_" + way, compose)
    program.click("compose.send")
    program.answer_box("OK", expect="successfully sent")
    driver.wait_for(lambda: os.path.exists(smtp.message(1)), what="the mail at the SMTP server")
    driver.keys(program, compose, "alt+F4")
    assert program.finish() == 0

    with open(smtp.message(1), "rb") as f:
        mail = email.message_from_binary_file(f, policy=email.policy.default)
    attached = [p for p in mail.iter_attachments() if p.get_filename().endswith(".kvc")]
    assert len(attached) == 1
    received = os.path.join(work, "received.kvc")
    with open(received, "wb") as f:
        f.write(attached[0].get_content())
    out = os.path.join(work, "out")
    os.makedirs(out)
    bob.command("-E", "-i", received, "-o", out)
    with open(os.path.join(out, "_r_Body.html"), encoding="utf-8-sig") as f:
        arrived = f.read()
    # The red word, once, and else the text as it came in.
    assert len(RED.findall(arrived)) == 1, arrived
    assert NAMED in RED.sub("", arrived), arrived

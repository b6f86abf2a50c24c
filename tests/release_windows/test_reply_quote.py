"""A plain-text message with angle brackets and typed references in it, from alice to bob: bob's
reading window shows every line (and the subject) as alice wrote it, and his reply through a new
instance of the program (the second Reply button, "Reply creator") opens a compose window, in
front of the reading window and with the focus, whose quote holds the creator's address in its
angle brackets and the lines of the message as they were. The reading window's title begins with
the subject, the compose window's does not."""
import os
import re

import driver
from driver import Atspi

COMPOSE = "kessvo test provider kessvo client version 4.4.4-4252.x86_64"
SUBJECT = "Angebot – Предложение 报价 &lt;b&gt;"
LINES = ("Dear Bob,", "if A < b and c > d, we agree.", "<not a tag> stays as written",
         "&lt;b&gt; &amp; AT&T \"quoted\" stay as typed", "Grüße – Алиса 爱丽丝 שלום 🌍")


def showing_menu_item(root, name):
    """The shown item of a pop-up menu named `name` under `root`, or None."""
    if root is None:
        return None
    role = root.get_role()
    if role == Atspi.Role.MENU_ITEM and root.get_name() == name and driver.showing(root):
        return root
    if role in (Atspi.Role.DOCUMENT_WEB, Atspi.Role.TABLE, Atspi.Role.TREE_TABLE):
        return None
    for i in range(root.get_child_count()):
        found = showing_menu_item(root.get_child_at_index(i), name)
        if found is not None:
            return found
    return None


def test_reply_quote_keeps_text_in_angle_brackets(people, shots, work):
    alice = people("alice")
    alice.set_up("alice")
    bob = people("bob")
    container = alice.compose(work, "offer", "\n".join(LINES) + "\n", SUBJECT,
                              bob.set_up("bob")["email"])

    # The reading window: the plain text as written, a line for each line.
    reader = bob.start("-D", "-i", container)
    window = driver.reading_window(reader, shots, "read", (SUBJECT, "Alice Example") + LINES)
    shown = reader.page_text("reader.body")
    assert "\n".join(LINES) in shown, shown
    reader_title = window.get_name()
    assert reader_title.startswith(SUBJECT + " – "), reader_title

    # The reply through a new instance of the program.
    # With the mouse: the window that answers a click may come in front.
    driver.click_at(reader.gadget("reader.replyClient"))
    item = driver.wait_for(lambda: showing_menu_item(reader.application(), "Reply creator"),
                           what="the Reply menu")
    shots.take("reply_menu")
    driver.click_at(item)
    compose = driver.Program.adopt(COMPOSE, besides=[reader.pid])
    try:
        assert COMPOSE != reader_title
        window = driver.in_front(compose, COMPOSE, reader, reader_title, "the reply's window")
        shots.take("reply_in_front")
        driver.wait_for(lambda: compose.text_of("compose.subject") == "Re: " + SUBJECT,
                        what="the reply's subject")
        assert compose.text_of("compose.to") == "alice@example.com"
        # Each quoted line after the quote mark, whatever blanks the quoting puts between.
        wanted = [re.compile(r"^>\s+Creator:\s+Alice Example <alice@example\.com>\s*$", re.M)] + [
            re.compile(r"^>\s+%s\s*$" % re.escape(line), re.M) for line in LINES]
        driver.wait_for(lambda: all(w.search(compose.page_text("compose.editor")) for w in wanted),
                        what="the quote in the reply's editor")
        shots.take("reply", driver.activate(compose, window))
    except driver.DriverError:
        raise driver.DriverError("the reply's editor shows:\n" +
                                 compose.page_text("compose.editor")) from None
    finally:
        compose.kill()
    driver.close_window(reader, reader.window_with("reader.attachments"))
    assert reader.finish() == 0

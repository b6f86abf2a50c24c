"""A plain-text message with angle brackets and typed references in it, from alice to bob: bob's
reading window shows every line (and the subject) as alice wrote it, and his reply through a new
instance of the program (the second Reply button, "Reply creator") opens a compose window, in
front of the reading window and with the focus, whose quote holds the creator's address in its
angle brackets and the lines of the message as they were. The reading window's title begins with
the subject, the compose window's does not. The Reply menu opened by the keyboard (the pointer
outside the window) opens below its button, named, with its first item selected."""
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


def shown_menu(root, item):
    """The shown pop-up menu under `root` whose first item is named `item`, or None."""
    if root is None:
        return None
    role = root.get_role()
    if role == Atspi.Role.MENU and driver.showing(root) and root.get_child_count() > 0 and \
            root.get_child_at_index(0).get_name() == item:
        return root
    if role in (Atspi.Role.DOCUMENT_WEB, Atspi.Role.TABLE, Atspi.Role.TREE_TABLE):
        return None
    for i in range(root.get_child_count()):
        found = shown_menu(root.get_child_at_index(i), item)
        if found is not None:
            return found
    return None


def reply_menu_by_keys(reader, shots, window):
    """The Reply menu opened with the keyboard while the pointer is outside the window: it opens
    below its button, named as the button, with its first item selected; Escape closes it."""
    button = reader.gadget("reader.replyClient")
    box = window.get_extents(Atspi.CoordType.SCREEN)
    driver.move_pointer(max(box.x - 5, 0), max(box.y + box.height + 5, 0))
    driver.activate(reader, window)
    driver.wait_for(lambda: button.grab_focus() and driver.has_state(button,
                                                                     Atspi.StateType.FOCUSED),
                    what="the Reply button focused")
    driver.press("space")
    menu = driver.wait_for(lambda: shown_menu(reader.application(), "Reply creator"),
                           what="the Reply menu")
    shots.take("reply_menu_by_keys", keep_pointer=True)
    assert menu.get_name() == button.get_name() != "", (menu.get_name(), button.get_name())
    first = menu.get_child_at_index(0)
    driver.wait_for(lambda: driver.has_state(first, Atspi.StateType.SELECTED) or
                    driver.has_state(first, Atspi.StateType.FOCUSED),
                    what="the menu's first item selected")
    at, under = menu.get_extents(Atspi.CoordType.SCREEN), button.get_extents(
        Atspi.CoordType.SCREEN)
    assert abs(at.x - under.x) <= 2 and abs(at.y - (under.y + under.height)) <= 2, (at, under)
    driver.press("Escape")
    driver.wait_for(lambda: shown_menu(reader.application(), "Reply creator") is None,
                    what="the menu to close")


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

    reply_menu_by_keys(reader, shots, window)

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

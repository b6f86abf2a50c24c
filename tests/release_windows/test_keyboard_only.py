"""A user without a mouse: keys alone (xdotool), with a screen reader's view of the focus over the
accessibility bus. In the compose window Tab walks the form's round (To, Reminder, CC, Subject,
the editor), then the other gadgets, and Control+Tab and Control+Shift+Tab, the keys that leave
the editor's text, walk the same round; every stop says its name (the Reminder box by its label,
not as an unnamed toggle button), the editor is told of once by its editable text, the drawn Send
button shows a focus mark and Return sends the message, which reaches the loopback SMTP server. The
payment-request window opens with the focus on its first button and its message readable as
text; Space on Display hands the document to the desktop's opener, Tab reaches Exit and Return
ends the request. The settings dialog opens with the focus in its first field, and Tab and the
arrow keys walk every tab; the reading window opens with the focus on the message, announced as
a document, and Tab and Shift+Tab walk its round one stop at a time, into and out of both pages
and through the message's links on every round: pressed singly, several at a held key's pace
(33 ms apart), three rounds' worth sent at once, held, and after a click into the text. In the compose editor every letter is typed
once and found at the caret, however the keys come: through XTest or xdotool, tapped, held, or
pressed and released at once. The compose window's tools answer the keys: the Menu key and
Shift+F10 open an attachment's menu at its row and Delete removes it, that row alone; the editor's
colour list opens by Return and Alt+Down, Escape leaves it with the keys back in the text, and the
colour chosen there by the arrows colours the text typed next, no focus ring left behind. A key without a time stamp sent after the page used an equal one lands in the field that
has the focus.

Throughout, every object told of as focused has a name, and one object alone says it has the
focus once the focus has moved: the editor's page once claimed its text field as focused while
the keys went to Recipient."""
import ctypes
import os
import re
import signal
import subprocess
import threading
import time

import pytest

import driver
from driver import Atspi
from driver import GLib
from driver import read_name

COMPOSE = re.compile(r"^kessvo test provider kessvo client version ")
SETTINGS = "kessvo client configuration"
SETTINGS_TABS = ("kessvo", "Identity file", "Program", "E-mail", "E-mail signature")
SUBJECT = "Quarterly figures"
BODY = "Dear Bob, the figures follow."
# The Tab cycle from the To field to Send, by accessible id, and what each stop is called.
COMPOSE_STOPS = [("compose.reminder", "Reminder"), ("compose.cc", "CC"),
                 ("compose.subject", "Subject"), ("compose.editor", None),
                 ("compose.toContacts", "Choose recipients from the contacts"),
                 ("compose.ccContacts", "Choose copy recipients (Cc) from the contacts"),
                 ("compose.attachments", None), ("compose.send", "Send")]
# The reading window's Tab round from the message back to it, by accessible id.
# The provider's link, a link of the window's own: told of by its control name and its name.
PROVIDER_LINK = "reader.providerLink/Go to kessvo test provider"
READER_STOPS = [PROVIDER_LINK, "reader.replySystem", "reader.replyClient", "reader.print",
                "reader.online", "reader.settings", "reader.open", "reader.auth",
                "reader.attachments", "reader.save", "reader.header", "reader.body"]


@pytest.fixture
def focus():
    tracker = driver.FocusTracker()
    yield tracker
    tracker.stop()


def named_stops_only(focus):
    assert not focus.unnamed(), "focus stops announced without a name: %s" % focus.unnamed()


def use_loopback_mail(profile, port):
    """The settings' outgoing mail: the loopback server, no TLS, no copy to the sender."""
    with open(profile.settings_file, encoding="utf-8-sig") as f:
        lines = f.read().splitlines()
    wanted = {"useSystemMailer": "0", "server": "127.0.0.1", "port": str(port), "useTLS": "0",
              "copyToSender": "0"}
    section, out = None, []
    for line in lines:
        header = re.match(r"^\[(.*)\]\s*$", line)
        section = header.group(1) if header else section
        key = line.split("=", 1)[0].strip()
        if section == "SMTP" and not header and key in wanted:
            continue
        out.append(line)
        if header and section == "SMTP":
            out.extend("%s=%s" % item for item in wanted.items())
    assert "[SMTP]" in out, "the settings file has no SMTP group"
    with open(profile.settings_file, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def answer_box_by_key(program, key, expect):
    """Waits for a message box saying `expect` and answers it with `key`."""
    box, text = driver.wait_for(lambda: next(iter(program.boxes()), None),
                                what="a box saying %r" % expect)
    assert expect in text, text
    driver.keys(program, box, key)
    program.wait_for_window_gone(box, "the box to close")


def test_message_sent_by_keyboard_alone(people, smtp, shots, focus):
    alice = people("alice")
    alice.set_up("alice")
    bob_address = people("bob").set_up("bob")["email"]
    use_loopback_mail(alice, smtp.port)

    codes = keys_for_letters([letter for _, _, letter in COMING_BACK])
    program = alice.start()
    compose, text = compose_window(program)
    driver.activate(program, compose)
    to = driver.wait_for(lambda: driver.has_state(program.gadget("compose.to"),
                                                  Atspi.StateType.FOCUSED) and
                         program.gadget("compose.to"), what="the focus in To")
    # The keys go to Recipient, and nothing else says it has them: not the editor's text, whose
    # page has loaded by now.
    assert focus.alone(also=[text]) == to
    assert program.find("compose.editor").get_role() == Atspi.Role.DOCUMENT_TEXT
    driver.xdotool("type", "--delay", "20", bob_address)
    for ident, name in COMPOSE_STOPS:
        driver.press("Tab")
        node = focus.on(ident)
        said = read_name(node)
        assert said.strip(), "the focus on %r says no name (%s)" % (ident, node.get_role_name())
        if name is not None:
            assert said.rstrip(" :") == name, (ident, said)
        # The editor's text follows its view: focused in it, not once the keys have left.
        focus.alone(also=[text])
        if ident == "compose.subject":
            driver.xdotool("type", "--delay", "20", SUBJECT)
            told = len(focus.announced)
        elif ident == "compose.editor":
            driver.xdotool("type", "--delay", "20", BODY)
            driver.wait_for(lambda: BODY in program.page_text("compose.editor"),
                            what="the typed message")
            leave_editor_by_control_tab(focus, text, told)
            typed = keys_after_coming_back(program, focus, codes)
            walk_compose_rounds(focus)
            assert BODY + typed in program.page_text("compose.editor")
    assert program.text_of("compose.to") == bob_address
    assert program.text_of("compose.subject") == SUBJECT
    shots.take("send_focused", compose)

    driver.press("Return")
    answer_box_by_key(program, "Return", "successfully sent")
    driver.wait_for(lambda: os.path.exists(smtp.message(1)), what="the mail at the SMTP server")
    with open(smtp.message(1), encoding="utf-8", errors="replace") as f:
        mail = f.read()
    assert SUBJECT in mail and bob_address in mail, mail[:2000]
    # The form is empty again, the focus back in it; Alt+F4 closes the window.
    driver.wait_for(lambda: program.text_of("compose.subject") == "", what="the form emptied")
    focus.alone(also=[text])
    driver.keys(program, compose, "alt+F4")
    assert program.finish() == 0
    named_stops_only(focus)


def said_of_editor(text):
    """How the compose editor is announced when it takes the keys: its text, named as the
    window's label names the editor, which says it can be typed into."""
    assert driver.has_state(text, Atspi.StateType.EDITABLE) and \
        driver.has_state(text, Atspi.StateType.MULTI_LINE), text.get_state_set().get_states()
    return ("entry", "Message", text.get_accessible_id())


def told_on_the_way(focus, since, to):
    """What was told of as focused from the `since`th announcement until the first of the control
    `to` (the next move shows that the toolkit has told of all it tells of before it)."""
    told = focus.announced[since:]
    ends = [i for i, said in enumerate(told) if said[2] == to]
    assert ends, "%r was not told of: %s" % (to, told)
    return told[:ends[0]]


def leave_editor_by_control_tab(focus, text, since):
    """Control+Tab and Control+Shift+Tab, the keys that leave a text of several lines, walk the
    window's round as Tab and Shift+Tab do (they once went from the editor to Send, and back to
    the attachments). Every way into the editor, the Tab from Subject that came before
    (announcements from `since`) and each way back, tells of one object once: its text (the view
    that holds it was told of too, and the editor announced twice). Ends in the editor."""
    for key, neighbour, back in (("ctrl+Tab", "compose.toContacts", "shift+Tab"),
                                 ("ctrl+shift+Tab", "compose.subject", "Tab")):
        assert step_by_key(focus, key) == neighbour, key
        assert told_on_the_way(focus, since, neighbour) == [said_of_editor(text)], (key, since)
        since = len(focus.announced)
        assert step_by_key(focus, back) == "compose.editor", back
        focus.alone(also=[text])
    assert step_by_key(focus, "ctrl+Tab") == "compose.toContacts"
    assert told_on_the_way(focus, since, "compose.toContacts") == [said_of_editor(text)]
    assert step_by_key(focus, "shift+Tab") == "compose.editor"


# Each way out of the editor, the way back into it, and the letter typed then: Cyrillic, Greek,
# the euro sign and Chinese, each by a key of its own.
COMING_BACK = (("Tab", "shift+Tab", "ж"), ("shift+Tab", "Tab", "Ω"),
               ("ctrl+Tab", "ctrl+shift+Tab", "€"), ("ctrl+shift+Tab", "ctrl+Tab", "完"))


def keys_for_letters(letters):
    """Gives each letter a key of its own for the rest of the display's session, before the
    program starts. xdotool binds a letter the keyboard lacks to a spare key just before it
    presses it and unbinds it after: now and then such a letter never reached the editor, also
    without the focus moving (none was lost by a key bound before). The key codes, by letter."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDisplayKeycodes.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_int)]
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int)]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    try:
        low, high, per = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(display, ctypes.byref(low), ctypes.byref(high))
        count = high.value - low.value + 1
        table = x11.XGetKeyboardMapping(display, low.value, count, ctypes.byref(per))
        spare = [low.value + i for i in range(count)
                 if not any(table[i * per.value + j] for j in range(per.value))]
        x11.XFree(table)
        assert len(spare) >= len(letters), "no spare keys"
        codes = {}
        for letter, code in zip(letters, reversed(spare)):
            symbol = ord(letter) if ord(letter) < 0x100 else 0x1000000 | ord(letter)
            syms = (ctypes.c_ulong * 2)(symbol, symbol)
            x11.XChangeKeyboardMapping(display, code, 2, syms, 1)
            codes[letter] = code
        x11.XSync(display, 0)
        return codes
    finally:
        x11.XCloseDisplay(display)


# The ways keys come, each sending a combination ("shift+Tab") or a letter that has a key of its
# own (`codes`) once: through the X server's test extension pressed and released at once (as
# on-screen keyboards and typing tools send them) or held, and through xdotool tapped or held.
# A Shift or Control that reached the editor with the Tab that left it, at once, once made the
# editor let the first key after coming back go by.
HOLD_MS = 150


def by_xtest(hold_ms):
    def send(keys, codes):
        with driver.XKeys() as x:
            x.combo([codes[keys]] if keys in codes else keys, hold_ms)
    return send


def by_xdotool(hold_ms):
    def send(keys, codes):
        # A letter by the name of its own key's symbol: xdotool presses that key, binding none.
        name = "U%04X" % ord(keys) if keys in codes else keys
        if not hold_ms:
            driver.xdotool("key", "--delay", "8", name)
            return
        driver.xdotool("keydown", name)
        time.sleep(hold_ms / 1000)  # how long the key is held, not a wait for the program
        driver.xdotool("keyup", name)
    return send


KEY_WAYS = (("XTest, pressed and released at once", by_xtest(0)),
            ("XTest, held", by_xtest(HOLD_MS)),
            ("xdotool, tapped", by_xdotool(0)),
            ("xdotool, held", by_xdotool(HOLD_MS)))


def keys_after_coming_back(program, focus, codes):
    """Leaves the editor by Tab, Shift+Tab, Control+Tab and Control+Shift+Tab and comes back
    each time, every key sent in each of `KEY_WAYS`: the first key typed then goes to the
    editor's text, whether a letter (typed once, and found at the caret, where the text was
    left) or Tab again (one stop on, no more). What was typed, in order. Starts and ends in the
    editor."""
    typed = ""
    before = program.page_text("compose.editor")
    for way, send in KEY_WAYS:
        def step(key):
            return step_by_key(focus, key, lambda: send(key, codes))
        for tab_first in (False, True):
            for out, back, letter in COMING_BACK:
                assert step(out) != "compose.editor", (way, out)
                assert step(back) == "compose.editor", (way, out, back)
                focus.alone()
                if tab_first:
                    assert step("Tab") == "compose.toContacts", (way, out, back)
                    assert step("shift+Tab") == "compose.editor", (way, out, back)
                send(letter, codes)
                typed += letter
                editor = program.find("compose.editor")
                driver.wait_for(lambda: driver.before_caret(editor).endswith(BODY + typed), 60,
                                "%r, typed once after %s and %s (%s), at the caret (before it: "
                                "%r)" % (letter, out, back, way, driver.before_caret(editor)))
                # Typed once, and nowhere else.
                assert program.page_text("compose.editor") == \
                    before.replace(BODY, BODY + typed), (way, out, back)
    return typed


def walk_compose_rounds(focus):
    """From the editor, Tab walks the compose window's round back to it one stop per press, on
    every round: pressed singly, several at a held key's pace (33 ms apart), and held; Shift+Tab
    walks it backwards. Each stop is told of once, the editor by its text on every return (a
    quick round once left the text focused all the way round, and untold of on its return).
    Starts and ends in the editor."""
    names = {}
    forwards = walk_by_keys(focus, "Tab", "compose.editor", names)
    assert forwards[0] == "compose.toContacts" and forwards[-2] == "compose.subject", forwards
    backwards = walk_by_keys(focus, "shift+Tab", "compose.editor", names)
    assert backwards == forwards[-2::-1] + ["compose.editor"], (forwards, backwards)
    rounds = {"Tab": forwards, "shift+Tab": backwards}
    for key, stops in rounds.items():
        assert walk_by_keys(focus, key, "compose.editor", names) == stops, key
    for key, stops in rounds.items():
        for _ in range(2):
            walk_compose_together(focus, key, stops, names, quick_presses(key, REPEAT_MS))
    for key, stops in rounds.items():
        walk_compose_together(focus, key, stops, names, held(key), overshoot=True)
        while focus.focused()[1] != "compose.editor":
            step_by_key(focus, key)
        focus.alone()


def walk_by_keys(focus, key, until, names):
    """Presses `key` once at a time until the focus is back on `until`; the stops passed, at
    each of which one object alone said it had the focus. What was said of each stop goes into
    `names`, by the stop's control name."""
    passed = []
    while not passed or passed[-1] != until:
        passed.append(step_by_key(focus, key))
        focus.alone()
        names[focus.announced[-1]] = passed[-1]
        assert len(passed) <= 30, "%s never came back to %r: %s" % (key, until, passed)
    return passed


def compose_stops_told(focus, since, names):
    """The compose window's stops told of as focused since the `since`th announcement, once for
    each move, by the control names that `names` gives to what is said of each (the editor is
    told of by its page's text, whose nodes carry numbers for ids)."""
    stops = []
    for said in focus.announced[since:]:
        stop = names.get(said, said)
        if not stops or stops[-1] != stop:
            stops.append(stop)
    return stops


def walk_compose_together(focus, key, stops, names, press, overshoot=False):
    """`press(count, arrived)` sends a press of `key` per stop: every stop told of once, the
    focus ending on the last. With `overshoot` (a held key, let go once the stops are passed) the
    focus may have gone on, round after round while the news of a busy page lags: every stop it
    passed is told of once for each time it passed it, and the last told of is where it is."""
    since = len(focus.announced)

    def arrived():
        where = focus.focused()[1]  # asked first: it takes in what the bus has told since
        passed = compose_stops_told(focus, since, names)
        if overshoot:
            return len(passed) >= len(stops)
        return where == stops[-1] and len(passed) >= len(stops)
    press(len(stops), arrived)
    try:
        driver.wait_for(arrived, 60, "%d presses of %s to go round" % (len(stops), key))
    except driver.DriverError:
        raise AssertionError((key, focus.focused()[1], compose_stops_told(focus, since, names)))
    if not overshoot:
        # The window's and the page's news may cross on the way: each stop told of once.
        passed = compose_stops_told(focus, since, names)
        assert sorted(passed) == sorted(stops), "%s: %s" % (key, ", ".join(map(str, passed)))
        focus.alone()
        return
    told_as_walked(key, stops, lambda: focus.focused()[1],
                   lambda: compose_stops_told(focus, since, names))
    # What was told last is where the keys are: nothing else still says it has them.
    focus.alone()


def told_as_walked(key, stops, where, passed):
    """Waits until what `passed()` says was told of since a held `key` was pressed is the round
    `stops` walked as far as `where()` the focus is now, round after round: each stop told of
    once for each time the focus passed it, in whatever order the window's and the page's news
    came (a busy page's news comes late)."""
    seen = []

    def as_walked():
        seen[:] = [where(), passed()]
        walked = [stops[i % len(stops)] for i in range(len(seen[1]))]
        return len(walked) >= len(stops) and sorted(seen[1]) == sorted(walked) and \
            walked[-1] == seen[0]
    try:
        driver.wait_for(as_walked, 60, "the held %s told of as it walked" % key)
    except driver.DriverError:
        raise AssertionError("%s held: the focus on %s, told of: %s" % (
            key, seen[0], ", ".join(map(str, seen[1]))))


def walk_by_tab(focus, until, limit=30):
    """Presses Tab (Control+Tab in a text of several lines, where Tab is typed) until the focus
    is on the control `until`; the control names passed, at each of which one object alone said
    it had the focus."""
    passed = [focus.focused()[1]]
    while True:
        multi_line = driver.has_state(focus.focused()[0], Atspi.StateType.MULTI_LINE) and \
            driver.has_state(focus.focused()[0], Atspi.StateType.EDITABLE)
        driver.press("ctrl+Tab" if multi_line else "Tab")
        focused = driver.wait_for(lambda: (lambda f: f if f[1] != passed[-1] else None)(
            focus.focused()), 60, "the focus to leave %r" % passed[-1])
        passed.append(focused[1])
        focus.alone()
        if focused[1] == until:
            return passed[1:]
        assert len(passed) <= limit, "Tab never reached %r: %s" % (until, passed)


def step_by_key(focus, key, press=None):
    """Presses `key` (by `press()` when given) and waits for the focus to leave where it is; the
    control name it moved to."""
    before = focus.focused()[1]
    if press is None:
        driver.press(key)
    else:
        press()
    return driver.wait_for(lambda: (lambda f: f[1] if f[1] != before else None)(focus.focused()),
                           60, "the focus to leave %r" % before)


def told_stops(focus, since):
    """The controls told of as focused since the `since`th announcement, once for each move (a
    page's own nodes, told with numbers for ids, belong to the view that holds them)."""
    stops = []
    for _, _, ident in focus.announced[since:]:
        if re.search(r"[A-Za-z]", ident) and (not stops or stops[-1] != ident):
            stops.append(ident)
    return stops


# The files a message is composed with.
ATTACHED = ("report.pdf", "Отчёт €.txt", "报告 😀.doc", "שלום.txt", "zeta.bin")
# The rows removed by keys in turn: (the keys that select the row, the row, the key that removes
# it, the row selected afterwards). The last row by Delete (once every row went with it), a middle
# one from its menu opened with the Menu key, the first from that menu opened with Shift+F10.
REMOVALS = ((("End",), 4, "Delete", 3), (("Home", "Down", "Down"), 2, "Menu", 2),
            (("Home",), 0, "shift+F10", 0))
# The third entry of the editor's colour list (the first names the list), in its colour as the
# page's text tells a screen reader of it.
RED = "192,57,43"
# The roles of the colour list and its parts.
LIST_ROLES = {Atspi.Role.COMBO_BOX, Atspi.Role.LIST_BOX, Atspi.Role.LIST_ITEM, Atspi.Role.MENU,
              Atspi.Role.MENU_ITEM, Atspi.Role.TREE_TABLE, Atspi.Role.TABLE_CELL}


def test_tools_of_the_compose_window_by_keyboard(people, work, shots, focus):
    """Every action of the compose window's tools is there for the keys: an attachment is removed
    from its row's menu (the Menu key, Shift+F10: it opens at the row with its entry focused) and
    by Delete (all needed a right click), the last, a middle and the first row, each alone; the
    editor's colour list opens by Return and Alt+Down, Escape leaves it with the keys back in the
    text, and the colour chosen by the arrows and Return colours the text typed next. A key without a time stamp after the page used an equal
    one lands in the field that has the focus (the page took it, for the second time)."""
    program, compose, text = compose_with_files(people, work, "Werkzeuge")
    driver.activate(program, compose)
    focus.on("compose.to")
    assert [row[0] for row in program.rows_of("compose.attachments")] == list(ATTACHED)
    remove_attachments_by_keys(program, focus, shots, compose)
    # Back to the editor's text, the caret at its end.
    back_to_text_end(focus)
    colour_chosen_by_keys(program, focus, shots, compose, text)
    driver.keys(program, compose, "alt+F4")
    assert program.finish() == 0
    named_stops_only(focus)


def compose_with_files(people, work, subject):
    """alice's compose window for a message to bob with the files of `ATTACHED` (made in `work`),
    once its editor's page is there: (the program, the window, the editor's text)."""
    alice = people("alice")
    alice.set_up("alice")
    files = []
    for name in ATTACHED:
        files.append(os.path.join(work, name))
        with open(files[-1], "w", encoding="utf-8") as f:
            f.write(name)
    body = os.path.join(work, "body.txt")
    with open(body, "w", encoding="utf-8") as f:
        f.write("Hallo")
    program = alice.start("/COMPOSE", body, subject, "bob@example.org", "3", *files)
    return (program, *compose_window(program))


def page_focus_on(focus, role, name):
    """Waits for the focus on the page's node of that role and name; the node."""
    def there():
        node = focus.focused()[0]
        return node if node.get_role() == role and read_name(node) == name else None
    try:
        return driver.wait_for(there, 60, "the focus on %s %r" % (role.value_nick, name))
    except driver.DriverError as error:
        node = focus.focused()[0]
        raise driver.DriverError("%s; it is on %s %r" % (error, node.get_role_name(),
                                                         read_name(node))) from None


def composing_at_text_end(people, work, focus, words):
    """Alice's compose window to Bob, its body file holding `words`, the keys at the text's end;
    the program, the window and the editor's text."""
    alice = people("alice")
    alice.set_up("alice")
    body = os.path.join(work, "body.txt")
    with open(body, "w", encoding="utf-8") as f:
        f.write(words)
    program = alice.start("/COMPOSE", body, "Farben", "bob@example.org", "3")
    compose, text = compose_window(program)
    driver.activate(program, compose)
    focus.on("compose.to")
    back_to_text_end(focus)
    return program, compose, text


def back_to_text_end(focus):
    """Shift+Tab back to the editor's text from a stop before it, and the caret to its end."""
    while focus.focused()[1] != "compose.editor":
        step_by_key(focus, "shift+Tab")
    driver.press("ctrl+End")


def colour_control_by_keys(focus):
    """From the text to the colour list's control as a keyboard user walks there: the tool bar
    by Alt+F10, its end, and three steps back; the control's node."""
    driver.press("alt+F10")
    page_focus_on(focus, Atspi.Role.PUSH_BUTTON, "Bold")
    driver.press("End")
    page_focus_on(focus, Atspi.Role.PUSH_BUTTON, "Redo")
    for _ in range(3):
        driver.press("Left")
    return page_focus_on(focus, Atspi.Role.COMBO_BOX, "Text colour")


def remove_attachments_by_keys(program, focus, shots, compose):
    """Walks to the attachment list and removes files by keys (`REMOVALS`): the row's menu opens
    at the selected row with its entry focused, and Return on it removes the row; Delete removes
    it at once. That row alone goes, and the next one (or the new last one) is selected."""
    while focus.focused()[1] != "compose.attachments":
        step_by_key(focus, "Tab")
    listed = program.gadget("compose.attachments")
    left = list(ATTACHED)
    for selecting, chosen, key, selected in REMOVALS:
        for step in selecting:
            driver.press(step)
        driver.wait_for(lambda: list(listed.get_selected_rows()) == [chosen], 60,
                        "%r selected by %s" % (left[chosen], " ".join(selecting)))
        row = listed.get_accessible_at(chosen, 0).get_extents(Atspi.CoordType.SCREEN)
        driver.press(key)
        if key != "Delete":
            item = page_focus_on(focus, Atspi.Role.MENU_ITEM, "Remove File")
            menu = item.get_parent().get_extents(Atspi.CoordType.SCREEN)
            # At the selected row, not at the pointer (which rests in the screen's corner).
            assert row.y <= menu.y <= row.y + 2 * row.height and \
                row.x - 4 <= menu.x <= row.x + row.width, (key, row, menu)
            shots.take("row_menu_by_" + key.replace("+", "_"), compose)
            driver.press("Return")
        removed = left.pop(chosen)
        driver.wait_for(lambda: [r[0] for r in program.rows_of("compose.attachments")] == left,
                        60, "%r alone removed by %s" % (removed, key))
        focus.on("compose.attachments")
        focus.alone()
        driver.wait_for(lambda: list(listed.get_selected_rows()) == [selected], 60,
                        "%r selected after %r went" % (left[selected], removed))
    shots.take("attachments_removed", compose)


def text_of(text):
    return text.get_text(0, text.get_character_count()).rstrip("\n")


def text_made_anew(program, old):
    """The editor's text once the keys are back in it from the tool bar or the colour list: the
    page then shows it anew, as another accessible object than `old` (which a screen reader
    hears take the focus), and that one has the keys."""
    def made_anew():
        node = driver.find(program.find("compose.editor"),
                           lambda n: n.get_role() == Atspi.Role.ENTRY)
        return node if node is not None and node != old and \
            driver.has_state(node, Atspi.StateType.FOCUSED) else None
    return driver.wait_for(made_anew, 60, "the text shown anew with the keys")


def colour_at(text, offset):
    return text.get_attribute_run(offset, False)[0].get("fg-color")


def typed_whole(text, word, what):
    """Types `word` and waits for it at the end of the text; where it starts."""
    start = len(text_of(text))
    driver.xdotool("type", "--delay", "20", word)
    driver.wait_for(lambda: text_of(text)[start:] == word, 60, "%r typed %s" % (word, what))
    return start


def colour_chosen_by_keys(program, focus, shots, compose, text):
    """Alt+F10, End and Left three times reach the editor's colour list from its text; Return
    opens the list at the colour in use, Down moves to red, and Escape leaves it: the keys are back
    in the text and the word typed next keeps its colour (it went to the list's type-ahead, whose
    letters chose colours). Alt+Down opens the list too; Down and Return choose red, and the word
    typed next is red: told so to a screen reader, as the page shows it."""
    combo = driver.find(program.find("compose.editor"),
                        lambda n: n.get_role() == Atspi.Role.COMBO_BOX)
    unfocused = driver.looks_of(combo)
    assert colour_control_by_keys(focus) == combo
    driver.wait_for(lambda: driver.looks_of(combo) != unfocused, 60, "the focus ring on the list")
    for opening, leaving in (("Return", "Escape"), ("alt+Down", "Return")):
        before = text_of(text)
        colour_before = colour_at(text, len(before) - 1)
        driver.press(opening)
        # The list has the keys, at the colour of the text at the caret.
        page_focus_on(focus, Atspi.Role.LIST_ITEM, "Black")
        if opening == "Return":
            shots.take("colour_list", compose)
        driver.press("Down")
        page_focus_on(focus, Atspi.Role.LIST_ITEM, "Red")
        news = driver.ChoiceNews()
        driver.press(leaving)
        driver.wait_for(lambda: focus.focused()[0].get_role() == Atspi.Role.ENTRY, 60,
                        "the keys back in the text after %s" % leaving)
        text = text_made_anew(program, text)
        focus.alone()
        # The list's control looks as before the keys came to it: no focus ring is left on it.
        driver.wait_for(lambda: driver.looks_of(combo) == unfocused, 60,
                        "the list's focus ring gone")
        word = "wescape" if leaving == "Escape" else "red"
        start = typed_whole(text, word, "after %s" % leaving)
        # Once the text had the keys, nothing told a screen reader of the list or a colour.
        after = news.after_text_took_keys()
        news.stop()
        assert after is not None and not [n for n in after if n[1] in LIST_ROLES], after
        # The run of one colour that holds the word is that word when red was chosen; after
        # Escape, the word has the colour the text had before.
        attributes, run_start, run_end = text.get_attribute_run(start + 1, False)
        if leaving == "Escape":
            assert attributes.get("fg-color") == colour_before != RED, (attributes, colour_before)
        else:
            assert (attributes.get("fg-color"), run_start, run_end) == \
                (RED, start, start + len(word)), (attributes, run_start, run_end, start)
            assert colour_at(text, start - 1) != RED
        if opening == "Return":
            driver.press("alt+F10")  # back to the list's control, where the tool bar was left
            page_focus_on(focus, Atspi.Role.COMBO_BOX, "Text colour")
    shots.take("colour_typed", compose)


def test_key_without_time_stamp_lands_where_the_focus_is(people, shots, focus):
    """Keys without a time stamp, as synthetic keys and some input methods send them: "q" typed in
    the editor, then in Subject, lands in Subject. All such presses are of the same moment, and the
    view took the second for the press its page had used: the page showed "q" twice, Subject
    nothing. The program takes the display's keyboard as its core events (as on an X server
    without the input extension): keys sent to its window (xdotool --window) reach it then, and
    they carry no time stamp."""
    alice = people("alice")
    alice.set_up("alice")
    environment = dict(alice.environment(), GDK_CORE_DEVICE_EVENTS="1")
    program = driver.Program.start([alice.client], environment,
                                   "%s-run-%d" % (alice.home, len(alice.started)), alice.home)
    alice.started.append(program)
    compose = program.window(COMPOSE)
    driver.wait_for(lambda: program.find("compose.editor") is not None and
                    driver.find(program.find("compose.editor"),
                                lambda n: n.get_role() == Atspi.Role.ENTRY) is not None,
                    what="the message editor")
    driver.activate(program, compose)
    focus.on("compose.to")
    program.type_into("compose.subject", SUBJECT)
    while focus.focused()[1] != "compose.editor":
        step_by_key(focus, "Tab")
    key_after_an_equal_one_the_page_used(program, focus, compose)
    shots.take("key_without_time_stamp", compose)
    driver.keys(program, compose, "alt+F4")
    assert program.finish() == 0
    named_stops_only(focus)


def key_after_an_equal_one_the_page_used(program, focus, compose):
    """"q" and Left sent to the window in the editor's text, and again once Shift+Tab has taken
    the keys to Subject: each lands where the keys are. The engine takes every arrow for used:
    Left, taken for the press the page had used, went to the page and was lost (a letter went
    there too, but came back from the page, whose text gives up the focus with its view)."""
    title = compose.get_name()
    window = driver.wait_for(lambda: driver.shown_x_windows(program, title), 60,
                             "the compose window's X window")[-1]
    editor = program.find("compose.editor")
    before = program.page_text("compose.editor")
    typed = driver.before_caret(editor)
    driver.xdotool("key", "--window", window, "q")
    driver.wait_for(lambda: driver.before_caret(editor) == typed + "q", 60,
                    "q at the editor's caret (before it: %r)" % driver.before_caret(editor))
    driver.xdotool("key", "--window", window, "Left")
    driver.wait_for(lambda: driver.before_caret(editor) == typed, 60,
                    "the editor's caret before q (before it: %r)" % driver.before_caret(editor))
    assert step_by_key(focus, "shift+Tab") == "compose.subject"
    subject = program.gadget("compose.subject")
    driver.press("End")
    end = len(SUBJECT)
    driver.wait_for(lambda: subject.get_caret_offset() == end, 60, "the caret at Subject's end")
    driver.xdotool("key", "--window", window, "Left")
    driver.wait_for(lambda: subject.get_caret_offset() == end - 1, 60,
                    "Subject's caret a character back (it is at %d of %d)" % (
                        subject.get_caret_offset(), end))
    driver.xdotool("key", "--window", window, "q")
    driver.wait_for(lambda: program.text_of("compose.subject") == SUBJECT[:-1] + "q" + SUBJECT[-1],
                    60, "q in Subject (it holds %r)" % program.text_of("compose.subject"))
    assert program.page_text("compose.editor").count("q") == before.count("q") + 1
    focus.alone()


def test_settings_walked_by_keyboard(people, shots, focus):
    alice = people("alice")
    alice.set_up("alice")
    program = alice.start("-C")
    window = program.window(SETTINGS)
    driver.activate(program, window)
    # The first field has the keys from the start, not the row of tabs nor nothing.
    first = focus.on("strAccountUsername")
    assert read_name(first).rstrip(" :") == "kessvo username"
    assert focus.alone() == first
    shots.take("settings_opened", window)
    for number, title in enumerate(SETTINGS_TABS):
        if number > 0:
            # The next tab, from the row of tabs.
            driver.press("Right")
            driver.wait_for(lambda: focus.focused()[0].get_name() == title, 60,
                            "the focus on the tab %r" % title)
            focus.alone()
        # Through the page, Cancel and Save, and around to the row of tabs, which says what it
        # is a row of and which tab has the focus.
        passed = walk_by_tab(focus, "btnSave")
        assert len(passed) > 2 and passed[-2:] == ["btnCancel", "btnSave"], (title, passed)
        shots.take("settings_" + title.replace(" ", "_"), window)
        driver.press("Tab")
        tab = driver.wait_for(lambda: (lambda n: n if n.get_role() == Atspi.Role.PAGE_TAB
                                       else None)(focus.focused()[0]), 60,
                              "the focus on the row of tabs")
        assert tab.get_name() == title
        row = program.gadget("pnlSettings")
        assert row.get_role() == Atspi.Role.PAGE_TAB_LIST and row.get_name() == "Settings"
        focus.alone()
    driver.press("Escape")
    program.wait_for_window_gone(window, "the settings to close")
    assert program.finish() == 0
    named_stops_only(focus)


# The links of the message the reading window walks, in the order Tab reaches them.
LINKS = ("Link One", "Link Zwei", "Link Three")


def stop_of(focus):
    """Where the keys are, as a screen reader finds it: the control name of what was told of as
    focused last, and for a link of a page the link's name after it ("reader.body/Link Zwei").
    The window and the page tell of their focus each over its own connection, so the view may be
    told of after the link in it that has the focus: then that link is where the keys are."""
    found = focus.focused()
    if found is None:
        return None
    node, ident = found
    try:
        if node.get_role() == Atspi.Role.DOCUMENT_WEB:
            link = driver.find(node, lambda n: n.get_role() == Atspi.Role.LINK and
                               driver.has_state(n, Atspi.StateType.FOCUSED))
            node = link or node
        if node.get_role() == Atspi.Role.LINK:
            return "%s/%s" % (ident, node.get_name())
    except GLib.Error:
        return None
    return ident


def reading_round(forwards=True):
    """The reading window's round from the message back to it, a message with `LINKS`; Shift+Tab
    walks it backwards."""
    stops = ["reader.body/" + link for link in LINKS] + READER_STOPS
    return stops if forwards else stops[-2::-1] + ["reader.body"]


def heard_in_message(passed, inside, forwards):
    """The stops `passed` as a screen reader hears them in the message, each stay in it (the run
    of its stops between two of the window's) on its own. The message's view is told of once,
    by the window, when it takes the keys; its links are told of by the page, from the web
    process, over a connection of its own. The bus passes on the two processes' news in the
    order it reads them, and on a busy machine the view's news came after that of the first link
    the keys reached (a held Shift+Tab, every core busy: "Link Three", "Message text", "Link
    Zwei"). Orca, told that a document has the focus while the link its caret is on still has
    it, stays on that link and says nothing new; here the view's news of a stay entered from the
    window is taken to where the view took the keys, however late it came: before its links when
    entered forwards, and passed over when entered backwards, where its last link took the focus
    with it. Any other news of the view stays where it came: the view took the keys again, and
    between two links it fails the round. A walk that starts `inside` the message has no such
    news in its first stay."""
    heard, n = [], 0
    while n < len(passed):
        end = n
        while end < len(passed) and passed[end].startswith("reader.body"):
            end += 1
        if end == n:
            heard.append(passed[n])
            n += 1
            continue
        stay = passed[n:end]
        if (n > 0 or not inside) and "reader.body" in stay and len(stay) > 1:
            stay.remove("reader.body")
            if forwards:
                stay.insert(0, "reader.body")
        heard.extend(stay)
        n = end
    return heard


def walk_stops(focus, key, stops, press=None, overshoot=False):
    """Presses `key` once per stop, each press followed to its stop (or `press(count, arrived)`
    sends them all, and every stop must be told of once, the focus ending on the last): no stop
    skipped, none repeated, no press lost. With `overshoot` (a held key, let go once the stops are
    passed) the focus may have gone on by the round's next stops."""
    told = len(focus.announced)
    inside = stop_of(focus).startswith("reader.body")  # the walk starts in the message
    # The stops every press must be told at: the window's own. A link of the page is told of by
    # the page once it is drawn, and when presses come faster than a starved page draws, the page
    # tells only of the link the keys are on by then (seen: "Link Zwei" untold, the walk ending
    # where it should).
    window_stops = set(stop for stop in stops if not stop.startswith("reader.body/"))

    def passed_now():
        # The stops told since, once each; the links by name (a page's own nodes carry numbers
        # for ids).
        passed = []
        for role, name, ident in focus.announced[told:]:
            if role != "link":
                stop = ident
            elif ident and ident.startswith("reader."):
                stop = ident + "/" + name  # a link of the window's own
            else:
                stop = "reader.body/" + name
            if stop.startswith("reader.") and (not passed or passed[-1] != stop):
                passed.append(stop)
        return heard_in_message(passed, inside, not key.startswith("shift+"))

    def arrived():
        # Asked first: it takes in what the bus has told since.
        where = stop_of(focus)
        if overshoot:  # a held key may be past the last stop by the time it is asked
            return len(passed_now()) >= len(stops)
        # Several rounds' presses sent at once pass the last stop (the message, told of by the
        # window as it takes the keys) on each round: the walk ends at its last coming. That the
        # presses all arrived, none lost or doubled, is where the walk ends.
        passed = passed_now()
        return where == stops[-1] and set(passed) >= window_stops and \
            passed.count(stops[-1]) >= stops.count(stops[-1])
    if press is None:
        for stop in stops:
            driver.press(key)
            driver.wait_for(lambda: stop_of(focus) == stop, 60,
                            "%s to reach %r (it is on %r)" % (key, stop, stop_of(focus)))
    else:
        press(len(stops), arrived)
        try:
            driver.wait_for(arrived, 60, "%d presses of %s to reach %r" % (len(stops), key,
                                                                          stops[-1]))
        except driver.DriverError:
            raise AssertionError((key, stop_of(focus), passed_now(), focus.announced[told:]))
    passed = passed_now()
    # From one link to the next the focus stays in the message: told of between two of its links,
    # the message would be a stop of its own (a screen reader says "Message text" there).
    assert not any(passed[n] == "reader.body" and passed[n - 1].startswith("reader.body/") and
                   passed[n + 1].startswith("reader.body/") for n in range(1, len(passed) - 1)), \
        "%s: the message told of between its links: %s" % (key, ", ".join(passed))
    if press is None:
        return  # every press was followed to its stop
    # Presses sent one after another: each stop told of and nothing else, the last where the
    # presses end (the window's and the page's news may cross on the way). That each press moved
    # one stop shows in where they end: one press lost or taken twice would end a stop away. Under
    # load a stop of the window was now and then told of a second time among the page's news (1
    # run in 6 with every core busy, presses then sent in one request), so a stop told twice is not
    # held against the round here; single presses above are followed stop by stop.
    if overshoot:
        told_as_walked(key, stops, lambda: stop_of(focus), passed_now)
    else:
        # The page's links may go untold (window_stops); nothing else is told.
        assert window_stops <= set(passed) <= set(stops), (key, passed)


# The quickest a user presses keys: a held key's repeat.
REPEAT_MS = 33


def quick_presses(key, delay_ms):
    """`count` presses of `key` ("Tab" or "shift+Tab") sent straight to the X server, `delay_ms`
    apart, Shift held throughout as a held key's repeat comes. Each press is released before the
    next, so the display never repeats one."""
    def press(count, _):
        *held_keys, tab = key.split("+")
        with driver.XKeys() as x:
            for held_key in held_keys:
                x.key(held_key, True)
            for _ in range(count):
                x.combo(tab)
                time.sleep(delay_ms / 1000)  # the pace of the presses, not a wait
            for held_key in reversed(held_keys):
                x.key(held_key, False)
    return press


def at_once(key):
    """`count` presses of `key` ("Tab" or "shift+Tab") sent to the X server in one request, as a
    typing tool sends a run of keys: they reach the program in one moment, with one time stamp."""
    def press(count, _):
        *held_keys, tab = key.split("+")
        with driver.XKeys() as x:  # sent as it closes
            for held_key in held_keys:
                x.key(held_key, True)
            for _ in range(count):
                x.key(tab, True)
                x.key(tab, False)
            for held_key in reversed(held_keys):
                x.key(held_key, False)
    return press


def held(key):
    """`key` held down until the focus has passed the stops asked for (the keyboard repeats it)."""
    def press(_, arrived):
        parts = key.split("+")
        for part in parts:
            driver.xdotool("keydown", part)
        try:
            driver.wait_for(arrived, 60, "the held %s to go round" % key)
        finally:
            for part in reversed(parts):
                driver.xdotool("keyup", part)
    return press


def message_with_links(people, work, shots, before, after):
    """Alice's message to Bob, its text `before` the paragraph of LINKS and `after` it (HTML),
    opened in Bob's reading window: (program, window). A link chosen by mistake goes nowhere but
    to a record."""
    alice, bob = people("alice"), people("bob")
    alice.set_up("alice")
    bob_address = bob.set_up("bob")["email"]
    body = os.path.join(work, "body.html")
    with open(body, "w", encoding="utf-8") as f:
        f.write("<html><head><meta charset='utf-8'></head><body>%s<p>%s</p>%s</body></html>" % (
            before, " · ".join("<a href='https://example.org/%d'>%s</a>" % (n, link)
                               for n, link in enumerate(LINKS)), after))
    container = os.path.join(work, "message.kvc")
    alice.command("-M", "-o", container, "-i", body, "-s", "Angebot 报价", "-r", bob_address,
                  "-d", "3")
    tools, _ = stand_in_opener(work)
    bob.tools.append(tools)
    program = bob.start("-D", "-i", container)
    return program, driver.reading_window(program, shots, "read",
                                          ("Angebot 报价", "Алиса", LINKS[2]))


def test_reading_window_walked_by_keyboard(people, shots, work, focus):
    program, window = message_with_links(people, work, shots, "<p id='text'>Grüße – Алиса 🌍</p>",
                                         "<p>Конец – 完</p>")
    driver.activate(program, window)
    # The message has the keys from the start, announced as the document it is, by name.
    message = focus.on("reader.body")
    assert message.get_role() == Atspi.Role.DOCUMENT_WEB and read_name(message) == "Message text"
    assert focus.alone() == message
    # Tab walks the round one stop at a time, into and out of both pages and through the
    # message's links on every round, whichever way the focus last left the page; Shift+Tab
    # walks it back. At the end of a page the engine once handed the press back as well: the
    # window moved the focus a second stop, or (once that was dropped) the view passed its next
    # press by, and every second round went past the links.
    for _ in range(3):
        walk_stops(focus, "Tab", reading_round())
        focus.alone()
    shots.take("read_walked", window)
    for _ in range(2):
        walk_stops(focus, "shift+Tab", reading_round(False))
        focus.alone()
    # Presses at a held key's pace, each moves one stop.
    for key, forwards in (("Tab", True), ("shift+Tab", False)):
        for _ in range(2):
            walk_stops(focus, key, reading_round(forwards), quick_presses(key, REPEAT_MS))
            focus.alone()
    # Three rounds' presses at once, each moves one stop: the page learnt late that the keys had
    # left it, took one of them for its own again, and one in a burst of 45 was lost.
    for key, forwards in (("Tab", True), ("shift+Tab", False)):
        walk_stops(focus, key, reading_round(forwards) * 3, at_once(key))
        focus.alone()
    # A held key passes every stop on its way round, none skipped.
    for key, forwards in (("Tab", True), ("shift+Tab", False)):
        walk_stops(focus, key, reading_round(forwards), held(key), overshoot=True)
        back_to_the_message(focus, key)
    # The same while the page answers late, its web process stopped and let go in turns (a page
    # starved by a busy machine): the presses wait for it, and still go from link to link.
    with Starved(program):
        for key, forwards in (("Tab", True), ("shift+Tab", False)):
            walk_stops(focus, key, reading_round(forwards), held(key), overshoot=True)
            back_to_the_message(focus, key)
        walk_stops(focus, "Tab", reading_round(), quick_presses("Tab", REPEAT_MS))
    focus.alone()
    # A click into the text after the keys left the page backwards: the next Tab reaches the
    # first link, and the round goes on from there.
    walk_stops(focus, "shift+Tab", ["reader.header"])
    greeting = driver.find(program.find("reader.body"), lambda node: node.get_role() ==
                           Atspi.Role.PARAGRAPH and "Алиса" in driver.text_of(node))
    assert greeting is not None, driver.outline(program.find("reader.body"))
    box = greeting.get_extents(Atspi.CoordType.SCREEN)
    driver.move_pointer(box.x + min(20, box.width // 4), box.y + box.height // 2)
    driver.xdotool("click", "1")
    driver.wait_for(lambda: stop_of(focus) == "reader.body", 60, "the click to focus the message")
    walk_stops(focus, "Tab", reading_round()[:4])
    shots.take("read_after_click", window)
    driver.keys(program, window, "alt+F4")
    program.wait_for_window_gone(window, "the reading window to close")
    assert program.finish() == 0
    named_stops_only(focus)


def compose_window(program):
    """The program's compose window and its editor's text, once the editor's page is there."""
    compose = program.window(COMPOSE)

    def text():
        editor = program.find("compose.editor")
        return editor is not None and driver.find(editor,
                                                  lambda n: n.get_role() == Atspi.Role.ENTRY)
    return compose, driver.wait_for(text, what="the message editor")


def back_to_the_message(focus, key):
    """On to the message by `key`, one press at a time (a held key's repeat may still have been on
    its way when it was let go)."""
    while stop_of(focus) != "reader.body":
        before = stop_of(focus)
        driver.press(key)
        driver.wait_for(lambda: stop_of(focus) != before, 60, "%s to leave %r" % (key, before))
    focus.alone()


class Starved(threading.Thread):
    """While the block runs, the web processes of `program` are stopped for `stopped` seconds and
    let go for `running`, in turns; they run again at its end."""

    def __init__(self, program, stopped=0.1, running=0.1):
        super().__init__(daemon=True)
        self.pids = [pid for pid in children(program.pid)
                     if process_name(pid).startswith("WebKitWebProcess")]
        assert self.pids, "no web process of the program"
        self.stopped, self.running = stopped, running
        self.done = threading.Event()
        self.cycles = 0

    def run(self):
        while not self.done.is_set():
            self.signal(signal.SIGSTOP)
            self.done.wait(self.stopped)
            self.signal(signal.SIGCONT)
            self.cycles += 1
            self.done.wait(self.running)

    def signal(self, number):
        for pid in self.pids:
            try:
                os.kill(pid, number)
            except ProcessLookupError:
                pass

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, failure, *_):
        self.done.set()
        self.join()
        self.signal(signal.SIGCONT)
        assert failure or self.cycles > 0, "the web process was never stopped"


def children(pid):
    """The running processes whose parent is `pid`."""
    found = []
    for name in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % name, "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue  # ended since
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(name))
    return found


def process_name(pid):
    """The program name a process was started with ("" once it has ended)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode("utf-8", "replace"))
    except OSError:
        return ""


def stand_in_opener(folder):
    """A folder with an `xdg-open` that records what it was given, and that record."""
    tools = os.path.join(folder, "tools")
    os.makedirs(tools)
    record = os.path.join(folder, "opened.txt")
    with open(os.path.join(tools, "xdg-open"), "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % record)
    os.chmod(os.path.join(tools, "xdg-open"), 0o755)
    return tools, record


def test_payment_request_ended_by_keyboard(people, standin, shots, work, focus):
    alice, bob = people("alice"), people("bob")
    alice.set_up("alice")
    bob_address = bob.set_up("bob")["email"]
    document = os.path.join(work, "Invoice 7.pdf")
    with open(document, "w", encoding="utf-8") as f:
        f.write("%PDF-1.4\n% payment request of alice\n%%EOF\n")
    container = os.path.join(work, "request.kvc")
    environment = dict(alice.environment(display=False),
                       LD_LIBRARY_PATH=os.path.join(alice.release, "lib"))
    made = subprocess.run([driver.PYTHON, os.path.join(os.path.dirname(__file__),
                                                       "payment_request.py"),
                           alice.release, os.path.join(work, "provider", "run.json"), "alice",
                           os.path.join(work, "alice.kvi"), container, bob_address, document],
                          env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, timeout=300)
    assert made.returncode == 0 and os.path.exists(container), made.stdout

    tools, record = stand_in_opener(work)
    bob.tools.append(tools)
    program = bob.start("-D", "-i", container)
    window = program.window_with("btnDisplay")
    # The message the window paints, as text; the focus on its first button from the start.
    picture = program.gadget("imgPaymentBackground", enabled=False)
    message = picture.get_name()
    assert message.startswith("You received") and "Invoice 7.pdf" in message, message
    driver.activate(program, window)
    display = focus.on("btnDisplay")
    assert display.get_role() == Atspi.Role.PUSH_BUTTON and display.get_name() == "Display"
    shots.take("payment_request_focused", window)

    driver.press("space")
    opened = driver.wait_for(lambda: os.path.exists(record) and open(record).read().strip(),
                             what="the document handed to the opener")
    assert opened.endswith("Invoice 7.pdf"), opened
    for ident in ("btnPrint", "btnSave", "btnExit"):
        driver.press("Tab")
        focus.on(ident)
    shots.take("payment_request_exit_focused", window)
    driver.press("Return")
    program.wait_for_window_gone(window, "the payment request to close")
    assert program.finish() == 0

"""What Orca, the screen reader users run, says of the release program, judged from its log (its
speech goes to no synthesiser): a message opened is announced as it takes the keys, and Tab walks
into and through it with the message and each of its links said once, on to the window's own
stops and back, and three rounds' presses sent at once end with the message said;
the compose window's round walked by keys is said stop by stop, each by its name;
a colour chosen in the editor's list by keys, the word typed next arrives whole in the text (Orca
once took its first letters for its own keys); a message without links is read by Orca's own
keys: Say All reads it whole, Control+Home, Down and Up line by line, also once the keys have left
it and come back (Say All once only repeated the message's name, and the arrows said nothing);
a message that opens with a link is read by Say All too, and Tab still takes its first link first;
the message is the first thing of its window Orca is told of as focused.

Orca is started for each journey with its own settings folder and ended with everything it
started, whatever the journey's outcome; where it cannot start, the journey fails with the reason.
Its log and output are kept beside the journey's screenshots."""
import os
import re

import pytest

import driver
from driver import read_name
from screen_reader import ScreenReader
from test_keyboard_only import (COMPOSE_STOPS, LINKS, READER_STOPS, at_once,
                                colour_chosen_by_keys, compose_window, composing_at_text_end,
                                focus,  # noqa: F401
                                message_with_links, reading_round,
                                walk_stops)


@pytest.fixture
def orca(work, shots):
    with ScreenReader(os.path.join(work, "orca"), shots.folder) as reader:
        yield reader


def announcement(name, role):
    """How Orca announces a stop as the keys reach it: its name, then its role ("Send push
    button."), or the name alone where the role follows on its own ("Attachments:", then "table
    with ..."). A test of an utterance."""
    return lambda said: said == name or said.startswith("%s %s" % (name, role))


def stop_of(program, ident):
    """(name, role) of the window's gadget `ident` as Orca says them."""
    gadget = program.gadget(ident, enabled=False)
    return read_name(gadget), gadget.get_role_name()


def step(orca, key, stop, what):
    """Presses `key` and waits for Orca to announce `stop` (name, role); what it said."""
    mark = orca.mark()
    driver.press(key)
    heard = announcement(*stop)
    return orca.wait_said(lambda said: any(heard(u) for u in said), mark,
                          "%r after %s (%s)" % (stop, key, what))


def heard_stops(said, stops):
    """The stops announced in `said`, in order."""
    tests = [(stop, announcement(*stop)) for stop in stops]
    return [next(stop for stop, heard in tests if heard(u)) for u in said
            if any(heard(u) for _, heard in tests)]


def test_message_heard_as_the_keys_reach_it(people, work, shots, orca, focus):
    opened = orca.mark()
    program, window = message_with_links(people, work, shots,
                                         "<p>Grüße – Алиса 🌍 – 你好 – שלום</p>", "")
    driver.activate(program, window)
    # The message has the keys from the start: announced as the document it is, by name.
    said = orca.wait_said(lambda s: any(u.startswith("Message text") for u in s), opened,
                          "the message as the window opens with it")
    assert "Message text document web." in said, said
    # Each stop of the window's round by its name and role, from the first link back to the
    # message.
    stops = [(link, "link") for link in LINKS]
    stops += [stop_of(program, ident.split("/")[0]) for ident in READER_STOPS]
    walked = orca.mark()
    for stop in stops:
        step(orca, "Tab", stop, "the reading window's round")
    shots.take("walked", window)
    # Each once, in the round's order: no link said twice, the message not between its links.
    said = orca.said(walked)
    assert heard_stops(said, stops) == stops, said
    # Three rounds' presses sent at once: each moves one stop, as the window tells of them (the
    # keyboard journey's judge), and Orca, which speaks the newest focus and passes over the stops
    # a burst has already left, ends on the message.
    burst = orca.mark()
    walk_stops(focus, "Tab", reading_round() * 3, at_once("Tab"))
    orca.wait_said(lambda said: said[-1:] == ["Message text document web."], burst,
                   "the message last, %d presses of Tab after it" % (3 * len(stops)))
    # The keys did not stay behind in Orca: Alt+F4 reaches the window.
    driver.keys(program, window, "alt+F4")
    program.wait_for_window_gone(window, "the reading window to close")
    assert program.finish() == 0
    assert "is zombie. Not updating" not in orca.log()[opened:], \
        "Orca dropped a focus of the program as a zombie"


def test_compose_round_heard_stop_by_stop(people, shots, orca):
    alice = people("alice")
    alice.set_up("alice")
    opened = orca.mark()
    program = alice.start()
    compose, _ = compose_window(program)
    driver.activate(program, compose)
    to = announcement(*stop_of(program, "compose.to"))
    orca.wait_said(lambda said: any(to(u) for u in said), opened, "the To field focused")
    # The editor is announced by its page's text, where the caret is.
    stops = [("Message", "entry") if ident == "compose.editor" else stop_of(program, ident)
             for ident, _ in COMPOSE_STOPS]
    walked = orca.mark()
    key = "Tab"
    for stop, (ident, _) in zip(stops, COMPOSE_STOPS):
        step(orca, key, stop, ident)
        # The editor's text takes Tab as a character; Control+Tab leaves it.
        key = "ctrl+Tab" if ident == "compose.editor" else "Tab"
    shots.take("compose_walked", compose)
    said = orca.said(walked)
    assert heard_stops(said, stops) == stops, said
    driver.keys(program, compose, "alt+F4")
    assert program.finish() == 0


def test_word_typed_after_a_colour_arrives_whole(people, work, shots, orca, focus):
    program, compose, text = composing_at_text_end(people, work, focus, "Привет 你好")
    # The colour chosen by keys, then "red" typed: every letter reaches the text, none is taken
    # by Orca for a key of its own.
    chosen = orca.mark()
    try:
        colour_chosen_by_keys(program, focus, shots, compose, text)
    except driver.DriverError as error:
        raise AssertionError("%s; the text holds %r; Orca said:\n  %s\nthe program complained:"
                             "\n  %s" % (error, driver.text_of(text),
                                          "\n  ".join(orca.said(chosen)),
                                          "\n  ".join(driver.complaints_in(program.output()))
                                          )) from None
    driver.keys(program, compose, "alt+F4")
    assert program.finish() == 0


# A message without links, its paragraphs one line each: nothing in it can take the focus, so the
# text is reached by the screen reader's own reading keys alone.
PARAGRAPHS = ["Grüße aus Kyjiw – Алиса пишет 🌍", "Второй абзац: 你好 und שלום עולם",
              "Letzte Zeile € – Конец 完"]
# Words of each paragraph that Orca says as written.
WORDS = [["Grüße", "Алиса"], ["Второй", "你好", "שלום"], ["Letzte", "Конец", "完"]]


def message_without_links(people, work, shots):
    """Alice's message of PARAGRAPHS to Bob, opened in Bob's reading window: (program, window)."""
    alice, bob = people("alice"), people("bob")
    alice.set_up("alice")
    bob_address = bob.set_up("bob")["email"]
    body = os.path.join(work, "body.html")
    with open(body, "w", encoding="utf-8") as f:
        f.write("<html><head><meta charset='utf-8'></head><body>%s</body></html>" %
                "".join("<p>%s</p>" % text for text in PARAGRAPHS))
    container = os.path.join(work, "message.kvc")
    alice.command("-M", "-o", container, "-i", body, "-s", "Brief 信", "-r", bob_address,
                  "-d", "3")
    program = bob.start("-D", "-i", container)
    return program, driver.reading_window(program, shots, "read", ("Brief 信", "Алиса", "完"))


def heard_words(words):
    """A test of what Orca said: every one of `words` in it."""
    return lambda said: all(any(word in u for u in said) for word in words)


def read_key(orca, key, words, what):
    """Presses `key` through the X server and waits for Orca to say each of `words`; what it
    said."""
    mark = orca.mark()
    with driver.XKeys() as keys:
        keys.combo(key)
    return orca.wait_said(heard_words(words), mark, "%s after %s" % (what, key))


def to_start(orca):
    """Presses Control+Home through the X server and waits for Orca to say the start of the
    message: its first line, or (after a Say All) its first letter."""
    mark = orca.mark()
    with driver.XKeys() as keys:
        keys.combo("ctrl+Home")
    orca.wait_said(lambda said: any(u.strip() and PARAGRAPHS[0].startswith(u) for u in said),
                   mark, "the start of the message after ctrl+Home")


def reading_in_text(orca, since, where="paragraph"):
    """Waits until Orca reads from the message's text: its caret put at the start of the text
    once the message was announced, Orca moves its point of reading into the text (silently; its
    log says so), into the object of role `where` that holds it. A user's Say All that comes
    before it starts from the view, and reads nothing."""
    driver.wait_for(lambda: re.search(r"Changing locusOfFocus from \[document web \| Message "
                                      r"text\] to \[%s" % where, orca.log()[since:]),
                    what="Orca to read from the message's text")


def test_message_read_by_say_all_and_lines(people, work, shots, orca):
    opened = orca.mark()
    program, window = message_without_links(people, work, shots)
    driver.activate(program, window)
    orca.wait_said(lambda s: any(u.startswith("Message text") for u in s), opened,
                   "the message as the window opens with it")
    reading_in_text(orca, opened)
    # Say All reads the whole message from its start.
    read_key(orca, "KP_Add", sum(WORDS, []), "the whole message")
    # Back at the start (Orca says the line there, or its first letter), Down reads line after
    # line, and Up goes back.
    to_start(orca)
    read_key(orca, "Down", WORDS[1], "the second line")
    read_key(orca, "Down", WORDS[2], "the third line")
    read_key(orca, "Up", WORDS[1], "the second line again")
    # Out of the message and back by keys, where its caret was: Down reads on from there, and
    # Control+Home and Say All read it whole again.
    step(orca, "shift+Tab", stop_of(program, "reader.header"), "the header before the message")
    step(orca, "Tab", ("Message text", "document web"), "back into the message")
    read_key(orca, "Down", WORDS[2], "the line after the caret")
    to_start(orca)
    read_key(orca, "KP_Add", sum(WORDS, []), "the whole message again")
    shots.take("read", window)
    driver.keys(program, window, "alt+F4")
    program.wait_for_window_gone(window, "the reading window to close")
    assert program.finish() == 0


def told_focused_on_opening(orca, since, title):
    """What the window called `title` told Orca of as focused when it opened, in order, as Orca's
    log has them: "role | name" of each object until the window's first object of a page."""
    log = orca.log()[since:]
    opened = re.search(r"Queueing window:activate \[frame \| %s" % re.escape(title), log)
    assert opened, "the window %r was never activated" % title
    told = []
    for match in re.finditer(r"Queueing object:state-changed:focused \[([^\]]*)\] \(1,",
                             log[opened.end():]):
        told.append(match.group(1))
        if match.group(1).startswith("document web"):
            break
    return told


def test_message_opening_with_a_link_read_and_walked(people, work, shots, orca):
    """The caret put at the start of a message that opens with a link is in the link's text: Say
    All reads the message on from there, no link is said as taken before Tab takes it, and Tab
    goes to the first link (a caret put into a link once took the link for the focus: Orca said
    it as the message opened, and Tab went on to the second). Orca 43 says each link within a
    line of text only as "link", without its words."""
    opened = orca.mark()
    program, window = message_with_links(people, work, shots, "", "<p>Алиса – %s</p>" %
                                         PARAGRAPHS[2])
    driver.activate(program, window)
    orca.wait_said(lambda s: any(u.startswith("Message text") for u in s), opened,
                   "the message as the window opens with it")
    reading_in_text(orca, opened, "link")
    # The message is the window's first focus: a control told of before it (Reply, as the window
    # took the keys) once reached Orca after the message, and Orca read the message with that
    # control's script, whose Say All reads one line.
    told = told_focused_on_opening(orca, opened, "Angebot 报价")
    assert told == ["document web | Message text"], told
    read_key(orca, "KP_Add", ["link", "Алиса"] + WORDS[2], "the whole message")
    said = orca.said(opened)
    assert not any(u.startswith(LINKS[0]) for u in said), said
    step(orca, "Tab", (LINKS[0], "link"), "the message's first link")
    step(orca, "Tab", (LINKS[1], "link"), "the message's second link")
    shots.take("walked", window)
    driver.keys(program, window, "alt+F4")
    program.wait_for_window_gone(window, "the reading window to close")
    assert program.finish() == 0

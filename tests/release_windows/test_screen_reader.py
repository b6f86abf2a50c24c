"""What Orca, the screen reader users run, says of the release program, judged from its log (its
speech goes to no synthesiser): a message opened is announced as it takes the keys, and Tab walks
into and through it with the message and each of its links said once, on to the window's own
stops and back, and three rounds' presses sent at once end with the message said;
the compose window's round walked by keys is said stop by stop, each by its name;
a colour chosen in the editor's list by keys, the word typed next arrives whole in the text (Orca
once took its first letters for its own keys).

Orca is started for each journey with its own settings folder and ended with everything it
started, whatever the journey's outcome; where it cannot start, the journey fails with the reason.
Its log and output are kept beside the journey's screenshots."""
import os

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

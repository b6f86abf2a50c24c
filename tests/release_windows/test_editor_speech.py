"""What Orca says of the editor's colour list, judged from its own speech: its control is said by
its name alone (its drawn arrow once was read out as a glyph); each colour is said once as the
arrows reach it, with no stray "not selected" between them; a colour chosen by Return is said as
taken, then the message text as the keys return to it; after Escape, the message text is said;
and leaving the list by Tab, the window's next stop is said. Orca once said nothing at all after
Return or Escape. Several rounds each, since what Orca drops it drops now and then."""
import os

import driver
from driver import Atspi
from test_keyboard_only import (composing_at_text_end, focus,  # noqa: F401
                                page_focus_on, text_made_anew, text_of)
from test_screen_reader import orca  # noqa: F401

COLOURS = ["Black", "Red", "Green", "Blue", "Orange", "Purple"]
ROUNDS = int(os.environ.get("KV_EDITOR_SPEECH_ROUNDS", "4"))
CONTROL = "Text colour"
NEXT_STOP = "Choose recipients from the contacts"


def heard(said, name):
    """Whether `name` was said as an utterance of its own (Orca ends it with a full stop)."""
    return any(u.rstrip(". ") == name for u in said)


def is_message(utterance):
    return utterance.rstrip(". ") == "Message" or "Message entry" in utterance


def message_text(program):
    """The editor's text as the page shows it now (the page makes it anew as the keys come back
    from its tool bar or list, which a screen reader then tells of)."""
    return driver.wait_for(lambda: driver.find(program.find("compose.editor"),
                                               lambda n: n.get_role() == Atspi.Role.ENTRY),
                           what="the message editor")


def said_after(orca, key, test, what):
    """Presses `key`, waits for Orca to say what `test` takes; all it said meanwhile."""
    mark = orca.mark()
    driver.press(key)
    return orca.wait_said(test, mark, "%s after %s" % (what, key))


def to_the_control(orca, focus):
    """From the text to the list's control by Alt+F10 (which comes back to the control used last)
    and the arrows; what Orca said of the control."""
    said = said_after(orca, "alt+F10",
                      lambda s: any(u.startswith(("Bold", CONTROL)) for u in s), "the tool bar")
    if any(u.startswith(CONTROL) for u in said):
        return said
    driver.press("End")
    page_focus_on(focus, Atspi.Role.PUSH_BUTTON, "Redo")
    for key in ("Left", "Left"):
        driver.press(key)
    return said_after(orca, "Left", lambda s: any(u.startswith(CONTROL) for u in s), CONTROL)


def test_colour_list_heard(people, work, shots, orca, focus):
    program, compose, _ = composing_at_text_end(people, work, focus, "Привет 你好 € שלום")
    faults = []
    in_use = 0
    for number in range(ROUNDS):
        said = to_the_control(orca, focus)
        control = [u for u in said if u.startswith(CONTROL)]
        # The name, its role and state: no glyph of the drawn arrow.
        if any("▼" in u or "triangle" in u for u in control):
            faults.append((number, "control", control))
        opened = said_after(orca, "Return", lambda s: heard(s, COLOURS[in_use]), "the colour in use")
        to = in_use + 1 if in_use < len(COLOURS) - 1 else in_use - 1
        moved = said_after(orca, "Down" if to > in_use else "Up",
                           lambda s: heard(s, COLOURS[to]), "the next colour")
        for part in (opened, moved):
            if any("not selected" in u for u in part):
                faults.append((number, "arrows", part))
        old = message_text(program)
        if number % 2 == 0:
            # Chosen: the colour taken, then the message text.
            mark = orca.mark()
            driver.press("Return")
            in_use = to
            try:
                said = orca.wait_said(lambda s: any(is_message(u) for u in s), mark,
                                      "the message text after Return", timeout=20)
            except AssertionError:
                faults.append((number, "Return", orca.said(mark)))
                continue
            first_message = next(i for i, u in enumerate(said) if is_message(u))
            if not heard(said[:first_message], COLOURS[to]) and \
                    not said[first_message].startswith(COLOURS[to]):
                faults.append((number, "Return", said))
        else:
            mark = orca.mark()
            driver.press("Escape")
            try:
                orca.wait_said(lambda s: any(is_message(u) for u in s), mark,
                               "the message text after Escape", timeout=20)
            except AssertionError:
                faults.append((number, "Escape", orca.said(mark)))
                continue
        driver.wait_for(lambda: focus.focused()[0].get_role() == Atspi.Role.ENTRY, 60,
                        "the keys back in the text")
        # Where the keys went, said before the next key: the word arrives whole.
        typed = "w%d" % number
        text = text_made_anew(program, old)
        before = text_of(text)
        driver.xdotool("type", "--delay", "20", typed)
        driver.wait_for(lambda: text_of(text) == before + typed, 60, "%r typed" % typed)
    # Leaving the list by Tab, the window's next stop is said.
    to_the_control(orca, focus)
    said_after(orca, "Return", lambda s: heard(s, COLOURS[in_use]), "the colour in use")
    mark = orca.mark()
    driver.press("Tab")
    try:
        orca.wait_said(lambda s: any(u.startswith(NEXT_STOP) for u in s), mark,
                       "the next stop after Tab", timeout=20)
    except AssertionError:
        faults.append(("end", "Tab", orca.said(mark)))
    shots.take("colour_list_heard", compose)
    driver.keys(program, compose, "alt+F4")
    assert program.finish() == 0
    assert not faults, "%d of %d rounds: %s" % (len(faults), ROUNDS, "\n".join(map(str, faults)))

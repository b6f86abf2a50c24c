"""Recipient completion at the pace people type: with bob@example.com among the contacts, real
key events (xdotool) at 30 ms, 250 ms and 1 s per key. "bob@" typed into Recipient shows the
whole address with the untyped rest selected, the full address typed into CC stays exactly that,
and Create accepts both: the container is registered and saved."""
import os
import re
import sqlite3

import driver

COMPOSE = re.compile(r"^kessvo test provider kessvo client version ")
ADDRESS = "bob@example.com"
PACES_MS = (30, 250, 1000)


def add_contact(profile, address):
    """The address in the contacts database, as a container created for it earlier leaves it."""
    folder = os.path.join(profile.home, ".kessvo")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    database = sqlite3.connect(os.path.join(folder, "kessvo_db.dat"))
    with database:
        database.execute("CREATE TABLE IF NOT EXISTS tblmailaddresses "
                         "(address CHAR(255) PRIMARY KEY)")
        database.execute("INSERT OR IGNORE INTO tblmailaddresses (address) VALUES (?)",
                         (address,))
    database.close()


def selected_text(accessible):
    """The text selected in a field, "" when none."""
    if accessible.get_n_selections() == 0:
        return ""
    span = accessible.get_selection(0)
    return accessible.get_text(span.start_offset, span.end_offset)


def type_keys(program, window, field, text, delay_ms):
    """Clicks into the field and types `text` key by key, `delay_ms` between the keys."""
    driver.activate(program, window)
    driver.click_at(program.gadget(field))
    driver.wait_for(lambda: driver.has_state(program.gadget(field), driver.Atspi.StateType.FOCUSED),
                    30, "the keyboard focus in %s" % field)
    driver.xdotool("type", "--delay", str(delay_ms), text)


def settled_on(program, field, text, selected):
    """The field shows `text` with `selected` selected; fails naming what it shows instead."""
    shown = []

    def ready():
        gadget = program.gadget(field, enabled=False)
        shown[:] = [driver.text_of(gadget), selected_text(gadget)]
        return shown == [text, selected]
    try:
        driver.wait_for(ready, 60, "%s to show %r" % (field, text))
    except driver.DriverError:
        raise driver.DriverError("%s shows %r with %r selected, not %r with %r selected" % (
            field, shown[0] if shown else None, shown[1] if shown else None, text,
            selected)) from None


def test_completion_at_every_pace_gives_what_create_accepts(people, shots, work):
    alice = people("alice")
    alice.set_up("alice")
    add_contact(alice, ADDRESS)
    program = alice.start()
    compose = program.window(COMPOSE)
    program.gadget("compose.to")

    for pace in PACES_MS:
        step = "%dms" % pace
        # The beginning typed: the rest of the address completed and selected, to be typed over.
        type_keys(program, compose, "compose.to", "bob@", pace)
        settled_on(program, "compose.to", ADDRESS, "example.com")
        # The whole address typed: each key replaces the selection and completes again, and at
        # the end nothing is left selected.
        type_keys(program, compose, "compose.cc", ADDRESS, pace)
        settled_on(program, "compose.cc", ADDRESS, "")
        program.type_into("compose.subject", "Completion at %d ms – Заметка 备注" % pace)
        shots.take("typed_" + step, compose)

        # Create accepts the addresses: registered and saved, and the form emptied.
        program.click("compose.create")
        created = os.path.join(work, "created_%s.kvc" % step)
        driver.choose_file(program, created)
        program.answer_box("OK", expect="registered and saved successfully")
        assert os.path.getsize(created) > 0
        driver.wait_for(lambda: program.text_of("compose.to") == "" and
                        program.text_of("compose.cc") == "", what="the form emptied")

    driver.close_window(program, compose)
    assert program.finish() == 0

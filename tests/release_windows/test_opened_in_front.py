"""A program that a window starts for the user's click opens in front of it, with the focus: bob
opens an attachment from his reading window with a double click of the mouse, and the system's
opener (a stand-in first on PATH that records what it gets and shows a window of its own, as a
viewer does) is given the start-up notification id of that click; the viewer's window comes up
above the reading window and takes the focus, and the reading window goes on without waiting for
the viewer.

Keys go to the window that the window manager has given them, which the journey waits for before
each key: a viewer mapped late takes them from the window the user went back to, as it does from
any program whose helper opens a window late. So the viewer is first seen mapped with the keys,
and only then the reading window is activated again and, once it has them, closed with Alt+F4,
which acts on whichever window has the keys."""
import json
import os
import re

import driver

SUBJECT = "Bericht – Отчёт 报告"
ATTACHMENT = "Übersicht 报价 €.pdf"
VIEWER = "Viewer of "


def stand_in_opener(folder):
    """A folder holding the stand-in `xdg-open`, and the file where it records its arguments and
    its start-up id (before the toolkit takes the id from its environment)."""
    tools = os.path.join(folder, "tools")
    os.makedirs(tools)
    record = os.path.join(folder, "opened.json")
    with open(os.path.join(tools, "xdg-open"), "w", encoding="utf-8") as f:
        f.write("""#!%(python)s
import json, os, sys
with open(%(record)r + ".part", "w", encoding="utf-8") as f:
    json.dump({"argv": sys.argv[1:], "startup": os.environ.get("DESKTOP_STARTUP_ID", "")}, f)
os.replace(%(record)r + ".part", %(record)r)
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title=%(viewer)r + os.path.basename(sys.argv[1]))
window.set_default_size(320, 200)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
""" % {"python": driver.PYTHON, "record": record, "viewer": VIEWER})
    os.chmod(os.path.join(tools, "xdg-open"), 0o755)
    return tools, record


def test_attachment_opens_in_front_of_the_reading_window(people, shots, work):
    alice, bob = people("alice"), people("bob")
    alice.set_up("alice")
    recipient = bob.set_up("bob")["email"]
    body, attachment = os.path.join(work, "body.html"), os.path.join(work, ATTACHMENT)
    with open(body, "w", encoding="utf-8") as f:
        f.write("<html><body><p>Anbei die Übersicht.</p></body></html>")
    with open(attachment, "wb") as f:
        f.write(b"%PDF-1.4\n% stands in for a document\n")
    container = os.path.join(work, "report.kvc")
    alice.command("-M", "-o", container, "-i", body, "-s", SUBJECT, "-r", recipient, "-d", "3",
                  attachment)
    tools, record = stand_in_opener(work)
    bob.tools.append(tools)

    reader = bob.start("-D", "-i", container)
    window = driver.reading_window(reader, shots, "read", (SUBJECT,))
    reader_title = window.get_name()
    table = reader.gadget("reader.attachments")
    row = [cells[0] for cells in driver.rows_of(table)].index(ATTACHMENT)
    driver.double_click_at(table.get_accessible_at(row, 0))

    def recorded():
        if not os.path.exists(record):
            return None
        with open(record, encoding="utf-8") as f:
            return json.load(f)
    opened = driver.wait_for(recorded, what="the opener to be started")
    assert len(opened["argv"]) == 1 and os.path.basename(opened["argv"][0]) == ATTACHMENT, opened
    assert re.fullmatch(r"\S+_TIME[1-9][0-9]*", opened["startup"]), opened

    title = VIEWER + ATTACHMENT
    viewer = driver.Program.adopt(title, besides=[reader.pid])
    try:
        # The viewer mapped, above the reading window, with the keys.
        driver.in_front(viewer, title, reader, reader_title, "the viewer's window")
        shots.take("viewer_in_front")
        # The reading window does not wait for the viewer: it closes while the viewer is open,
        # by Alt+F4 once the window manager has given it the keys again.
        driver.close_window(reader, reader_title)
        assert reader.finish() == 0
        assert viewer.running()
    finally:
        viewer.kill()

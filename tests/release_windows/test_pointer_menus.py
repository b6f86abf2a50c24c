"""Menus opened by the mouse, each press and release sent through the X server as a mouse sends
them (the server itself holds a click's release back for the click's length). A right click on a
row of the compose window's attachment list, its button let go 30 ms to 1 s after the press
without a move, selects the row and opens its menu at the pointer, and the menu stays after the
release until "Remove File" is clicked (that row alone goes), Escape is pressed or the user clicks
elsewhere (nothing goes); pressed, dragged onto "Remove File" and let go there, it removes the row
as before. The reading window's Reply menu, opened by a click on its button held as long, stays
likewise until Escape or a click elsewhere. The row's menu closed as the button was let go: the
program opened it after the press, and the toolkit took the release for a click outside it."""
import driver
from driver import Atspi
from test_keyboard_only import ATTACHED, compose_with_files
from test_reply_quote import shown_menu

# The right clicks in turn: (the row, how long the button is held in ms, how the menu ends):
# "choose" clicks Remove File, "Escape" and "elsewhere" (a click on the Subject field) close it;
# "drag" holds the button, moves onto Remove File and lets go there.
RIGHT_CLICKS = ((1, 30, "Escape"), (3, 500, "elsewhere"), (3, 30, "choose"), (0, 300, "choose"),
                (2, 500, "choose"), (0, None, "drag"), (0, 1000, "Escape"))
# How long a click of the left button is held, in ms.
CLICK_MS = 80
REMOVE = "Remove File"
SUBJECT = "Antwort – Ответ 回复"


def names_of(program):
    return [row[0] for row in program.rows_of("compose.attachments")]


def menu_after(program, first_item, what):
    """The pop-up menu whose first item is `first_item`, once it shows."""
    return driver.wait_for(lambda: shown_menu(program.application(), first_item),
                           what="the menu after %s (not shown, or closed at once)" % what)


def light_first_item(menu, what):
    """Moves the pointer onto the menu's first item and waits for the item to light up; fails when
    the menu closed instead. The move comes after the click's release, so an item that lights up
    shows a menu that stayed."""
    item = menu.get_child_at_index(0)
    driver.move_pointer(*driver.centre(item))
    lit = driver.wait_for(
        lambda: ("lit" if driver.has_state(item, Atspi.StateType.SELECTED) else
                 "closed" if not driver.still_shown(menu) else None),
        what="the menu's first item under the pointer")
    assert lit == "lit", "the menu closed when the button of %s was let go" % what


def at_pointer(menu, x, y):
    """Fails unless the menu opened beside the pointer at (x, y)."""
    box = menu.get_extents(Atspi.CoordType.SCREEN)
    assert x <= box.x <= x + 8 and y <= box.y <= y + 8, ((x, y), (box.x, box.y))


def click_elsewhere(gadget):
    driver.move_pointer(*driver.centre(gadget))
    with driver.XKeys() as x:
        x.click(1, CLICK_MS)


def test_row_menu_stays_after_a_right_click(people, work, shots):
    program, compose, _ = compose_with_files(people, work, "Zeilen")
    driver.activate(program, compose)
    listed = program.gadget("compose.attachments")
    assert names_of(program) == list(ATTACHED)
    left = list(ATTACHED)
    for row, hold_ms, end in RIGHT_CLICKS:
        what = "a right click held %d ms" % hold_ms if hold_ms else "a right press"
        x, y = driver.centre(listed.get_accessible_at(row, 0))
        driver.move_pointer(x, y)
        with driver.XKeys() as keys:
            if hold_ms:
                keys.click(3, hold_ms)
            else:
                keys.button(3, True)
                keys.flush()
            menu = menu_after(program, REMOVE, what)
            at_pointer(menu, x, y)
            driver.wait_for(lambda: list(listed.get_selected_rows()) == [row], 60,
                            "row %d selected by %s" % (row, what))
            light_first_item(menu, what)
            shots.take("menu_row_%d_%s" % (row, hold_ms or "dragged"), compose, keep_pointer=True)
            if end == "drag":
                keys.button(3, False)
                keys.flush()
        if end == "choose":
            with driver.XKeys() as keys:
                keys.click(1, CLICK_MS)
        elif end == "Escape":
            driver.press("Escape")
        elif end == "elsewhere":
            click_elsewhere(program.gadget("compose.subject"))
        program.wait_for_window_gone(menu, "the menu to close after %s" % end)
        if end in ("choose", "drag"):
            removed = left.pop(row)
            driver.wait_for(lambda: names_of(program) == left, 60,
                            "%r alone removed by its menu (%s)" % (removed, end))
        else:
            assert names_of(program) == left, (end, names_of(program))
    shots.take("rows_removed", compose)
    # Nothing more went after the last removal either.
    assert names_of(program) == left == ["报告 😀.doc"]
    driver.keys(program, compose, "alt+F4")
    assert program.finish() == 0


def test_reply_menu_stays_after_a_click(message_to_bob, shots):
    bob, container = message_to_bob(SUBJECT, "Привет – 你好")
    reader = bob.start("-D", "-i", container)
    window = driver.reading_window(reader, shots, "read", (SUBJECT,))
    driver.activate(reader, window)
    button = reader.gadget("reader.replyClient")
    for hold_ms, end in ((30, "Escape"), (500, "elsewhere")):
        what = "a click on Reply held %d ms" % hold_ms
        driver.move_pointer(*driver.centre(button))
        with driver.XKeys() as keys:
            keys.click(1, hold_ms)
        menu = menu_after(reader, "Reply creator", what)
        light_first_item(menu, what)
        shots.take("reply_menu_%d" % hold_ms, keep_pointer=True)
        if end == "Escape":
            driver.press("Escape")
        else:
            click_elsewhere(reader.gadget("reader.attachments"))
        reader.wait_for_window_gone(menu, "the Reply menu to close after %s" % end)
    assert reader.titles() == [window.get_name()], reader.titles()
    driver.close_window(reader, window)
    assert reader.finish() == 0

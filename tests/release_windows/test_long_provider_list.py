"""The configuration wizard's provider list with ten and twenty thousand providers and the
stand-in among them: a click of the mouse opens it as a pop-up no taller than the screen; the user
scrolls it with the mouse and clicks a provider far down, then opens it again with the keyboard,
types the start of a name and takes it with Return; types a name and clicks the row found at once;
and, the pointer resting on the list after scrolling it with the wheel, types the start of the
stand-in's name and takes it with Return. Each time the provider's address shows in the wizard and
the box's accessible selection names the provider. Then the user logs in at the stand-in. A pop-up
menu of that many rows was taller than the X server allows a window to be, and the program ended
at the click."""
import json
import re
import time

import pytest

import driver
from driver import Atspi

WIZARD = "kessvo Configuration"
COMPOSE = re.compile(r"^kessvo test provider kessvo client version ")
STANDIN = "Stand-in Provider"
SCRIPTS = ("Ünïcödé €", "Провайдер", "提供者", "ספק שירות", "Πάροχος 🙂")


def provider(number):
    return "Provider %05d %s" % (number, SCRIPTS[number % len(SCRIPTS)])


def address(number):
    return "https://p%05d.example/" % number


def provider_list(entries, standin_url):
    """`entries` providers of made-up addresses, and the stand-in (last in the list's order)."""
    listed = {provider(i): {"url": address(i), "logo": "L" * 40, "country": "DE"}
              for i in range(entries)}
    listed[STANDIN] = {"url": standin_url, "logo": "", "logoname": "", "type": "public",
                       "compatibility": "4", "country": "DE"}
    return listed


def number_of(name):
    """The number in a provider's name ("Provider 01234 ..." -> 1234)."""
    assert name.startswith("Provider "), name
    return int(name.split()[1])


def popup_list(program):
    """The list of the open pop-up: a shown list in a window other than the wizard."""
    for window in program.windows():
        if window.get_name() == WIZARD:
            continue
        found = driver.find(window, lambda node: node.get_role() in (Atspi.Role.TABLE,
                                                                     Atspi.Role.TREE_TABLE))
        if found is not None:
            return found
    return None


def screen_size():
    root = driver.Gdk.get_default_root_window()
    return root.get_width(), root.get_height()


def extents(accessible):
    """Where the accessible is on the screen; a program busy with its long list may leave the
    question unanswered for a while (the bus gives up after 25 s), so it is asked again."""
    return driver.wait_for(lambda: accessible.get_extents(Atspi.CoordType.SCREEN),
                           what="where it is on the screen")


def open_popup(program, shots, step, opened_by, keep_pointer=False):
    """Opens the provider list by `opened_by()`; its list once shown, checked to fit the screen
    and to show more than a few rows. The pointer stays where it rests with `keep_pointer`."""
    opened_by()
    table = driver.wait_for(lambda: popup_list(program), what="the provider list to pop up")
    box = extents(table)
    width, height = screen_size()
    assert 0 <= box.y and box.y + box.height <= height, (box.y, box.height, height)
    assert 0 <= box.x and box.x + box.width <= width, (box.x, box.width, width)
    combo = extents(program.gadget("cboWizardProvider"))
    assert box.height >= 5 * combo.height, (box.height, combo.height)
    shots.take(step, keep_pointer=keep_pointer)
    return table


def row_at(table, x, y):
    """The name of the list's row at the screen point."""
    cell = table.get_accessible_at_point(x, y, Atspi.CoordType.SCREEN)
    return cell.get_name() if cell is not None else None


def settled_row(table, point, beyond):
    """The provider at `point` of the list once the list stands still there (a scroll may still
    be moving it), if its number is past `beyond`; else None."""
    first = row_at(table, *point)
    if not first or not first.startswith("Provider ") or number_of(first) <= beyond:
        return None
    time.sleep(0.3)
    return first if row_at(table, *point) == first else None


def selected_name(table):
    """The name of the list's selected row, None when none is."""
    if table.get_n_selected_children() < 1:
        return None
    return table.get_selected_child(0).get_name()


def selected_row_centre(table):
    """The centre of the list's selected row on the screen, once the row is in view."""
    if table.get_n_selected_children() < 1:
        return None
    row = table.get_selected_child(0).get_extents(Atspi.CoordType.SCREEN)
    box = table.get_extents(Atspi.CoordType.SCREEN)
    x, y = row.x + row.width // 2, row.y + row.height // 2
    inside = box.x <= x < box.x + box.width and box.y <= y < box.y + box.height
    return (x, y) if row.height > 0 and inside else None


def shown_choice(program, name, url):
    """Waits until the wizard shows provider `name` as chosen: its address in the wizard, and its
    name as the box's accessible selection (what a screen reader says of the box)."""
    seen = []

    def chosen():
        seen[:] = [program.text_of("strWizardUrl"), program.text_of("cboWizardProvider")]
        return seen == [url, name]
    try:
        driver.wait_for(chosen, what="%s chosen with its address" % name)
    except driver.DriverError as error:
        raise driver.DriverError("%s (shown: %r)" % (error, seen)) from None
    driver.wait_for(lambda: popup_list(program) is None, what="the list to close")


def find_by_typing(table, typed, found):
    """Types `typed` into the open list; waits for the row `found` to be highlighted."""
    driver.xdotool("type", "--delay", "20", typed)
    driver.wait_for(lambda: selected_name(table) == found, what="%r found by typing" % typed)


@pytest.mark.parametrize("entries", [10000, 20000])
def test_long_provider_list_opens_and_chooses_by_mouse_and_keys(people, standin, shots, entries):
    standin.admin("POST", "/providerlist",
                  {"text": json.dumps(provider_list(entries, standin.url))})
    alice = people("alice")
    facts = standin.accounts["alice"]
    program = alice.start()
    wizard = program.window(WIZARD)
    program.gadget("strWizardAccount")
    driver.keys(program, wizard, "ctrl+m")
    combo = program.gadget("cboWizardProvider")
    wizard = program.window(WIZARD)
    shots.take("provider_page", wizard)

    # By the mouse: a click opens the list; a click low in its scroll bar's trough takes it far
    # down (the primary button moves the slider to the point clicked); a click takes the row
    # under the pointer.
    table = open_popup(program, shots, "opened_by_click", lambda: driver.click_at(combo))
    popup = table.get_parent()
    while popup is not None and popup.get_role() != Atspi.Role.SCROLL_PANE:
        popup = popup.get_parent()
    assert popup is not None, "the list is not in a scrolled pane"
    bar = driver.wait_for(lambda: driver.find(popup, lambda node: node.get_role() ==
                                              Atspi.Role.SCROLL_BAR and
                                              node.get_extents(Atspi.CoordType.SCREEN).height >
                                              node.get_extents(Atspi.CoordType.SCREEN).width),
                          what="the list's scroll bar")
    trough = bar.get_extents(Atspi.CoordType.SCREEN)
    driver.move_pointer(trough.x + trough.width // 2, trough.y + trough.height * 3 // 4)
    driver.xdotool("click", "1")
    box = extents(table)
    middle = (box.x + box.width // 2, box.y + box.height // 2)
    name = driver.wait_for(lambda: settled_row(table, middle, entries // 2),
                           what="the list scrolled far down")
    shots.take("scrolled_by_mouse")
    driver.move_pointer(*middle)
    driver.xdotool("click", "1")
    shown_choice(program, name, address(number_of(name)))
    shots.take("chosen_by_mouse", wizard)

    # By the keys: Alt+Down opens it, the start of a name finds the provider, Return takes it.
    target = entries - 1234
    table = open_popup(program, shots, "opened_by_keys",
                       lambda: driver.keys(program, wizard, "alt+Down"))
    find_by_typing(table, "Provider %05d" % target, provider(target))
    shots.take("found_by_typing")
    driver.press("Return")
    shown_choice(program, provider(target), address(target))
    shots.take("chosen_by_keys", wizard)

    # Typed, then clicked at once: the first click on the row found takes it.
    target = entries // 3
    table = open_popup(program, shots, "opened_to_type_and_click",
                       lambda: driver.keys(program, wizard, "alt+Down"))
    find_by_typing(table, "Provider %05d" % target, provider(target))
    driver.move_pointer(*driver.wait_for(lambda: selected_row_centre(table),
                                         what="the row found in view"))
    driver.xdotool("click", "1")
    shown_choice(program, provider(target), address(target))
    shots.take("chosen_by_click_after_typing", wizard)

    # The pointer resting where the list pops up, the list opened by the keys: a click on the row
    # found takes it, with the pointer moved onto the row and with the pointer left where it
    # rested, on the row found (which shows in the list's middle). The list once took neither: the
    # grab of the pop-up, taking effect at the pointer's first motion, told the list the pointer
    # had left it.
    table = open_popup(program, shots, "opened_to_learn_its_place",
                       lambda: driver.keys(program, wizard, "alt+Down"))
    box = extents(table)
    driver.press("Escape")
    driver.wait_for(lambda: popup_list(program) is None, what="the list to close")
    for step, target, resting, moved in (
            ("moved_onto_the_row", entries // 2 + 11, (box.x + box.width // 3, box.y + 8), True),
            ("resting_on_the_row", entries // 4 + 7,
             (box.x + box.width // 2, box.y + box.height // 2), False)):
        driver.move_pointer(*resting)
        table = open_popup(program, shots, "opened_over_the_pointer_" + step,
                           lambda: driver.keys(program, wizard, "alt+Down"), keep_pointer=True)
        shown = extents(table)
        assert shown.x <= resting[0] < shown.x + shown.width and \
            shown.y <= resting[1] < shown.y + shown.height, ("not resting on the list", shown)
        find_by_typing(table, "Provider %05d" % target, provider(target))
        if moved:
            driver.move_pointer(*driver.wait_for(lambda: selected_row_centre(table),
                                                 what="the row found in view"))
        else:
            driver.wait_for(lambda: row_at(table, *resting) == provider(target),
                            what="the row found under the pointer")
        shots.take("found_" + step, keep_pointer=True)
        driver.xdotool("click", "1")
        shown_choice(program, provider(target), address(target))
        shots.take("chosen_" + step, wizard)

    # The pointer resting on the list after the wheel scrolled it: the list scrolls to what is
    # typed under the pointer, which has not moved and so moves nothing; Return takes the
    # provider found.
    table = open_popup(program, shots, "opened_to_type_under_the_pointer",
                       lambda: driver.click_at(combo))
    box = extents(table)
    middle = (box.x + box.width // 2, box.y + box.height // 2)
    driver.move_pointer(*middle)
    under = row_at(table, *middle)
    driver.xdotool("click", "--repeat", "3", "5")
    driver.wait_for(lambda: row_at(table, *middle) != under and
                    settled_row(table, middle, -1) is not None, what="the wheel to scroll the list")
    find_by_typing(table, "Stand", STANDIN)
    shots.take("found_under_the_pointer", keep_pointer=True)
    driver.press("Return")
    shown_choice(program, STANDIN, standin.url)
    shots.take("chosen_under_the_pointer", wizard)

    # The stand-in taken is the one logged in at.
    program.type_into("strWizardAccount", "alice")
    program.type_into("strWizardPassword", facts["password"])
    program.click("btnWizardLogin")
    compose = program.window(COMPOSE)
    shots.take("logged_in", compose)
    driver.close_window(program, compose)
    assert program.finish() == 0
    assert "X Window System error" not in program.output()

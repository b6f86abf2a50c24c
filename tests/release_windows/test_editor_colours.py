"""The compose editor's colour list by the mouse: a click opens it (it showed only its tool tip,
the list closing at once), at the colour in use, its entries each in its colour; a click on a
colour chooses it, and the text typed next has that colour, as the page shows it and tells a screen
reader of it; the list's control shows its name whole and keeps no focus ring once the keys are
back in the text. A click into the text while the list shows closes it and puts the caret there
(the list once ate that click): the word typed next arrives whole, its colour unchanged. In each
language of the program. The keyboard's way to the same list is in test_keyboard_only.py."""
import re

import pytest

import driver
from driver import Atspi
from test_keyboard_only import text_made_anew

COMPOSE = re.compile(r"^kessvo test provider kessvo client version ")
# Each colour of the list (its entries after the one that names the list), as the page's text
# tells a screen reader of it.
COLOURS = {"Black": "34,34,34", "Red": "192,57,43", "Green": "30,123,52", "Blue": "31,95,168",
           "Orange": "185,119,14", "Purple": "125,60,152"}
# The list's name in each language, then its entries: the colours in the order of COLOURS.
LISTS = {"en": ["Text colour", "Black", "Red", "Green", "Blue", "Orange", "Purple"],
         "de": ["Textfarbe", "Schwarz", "Rot", "Grün", "Blau", "Orange", "Violett"],
         "fr": ["Couleur du texte", "Noir", "Rouge", "Vert", "Bleu", "Orange", "Violet"],
         "cn": ["文字颜色", "黑色", "红色", "绿色", "蓝色", "橙色", "紫色"]}
# The roles of the colour list and its parts.
LIST_ROLES = {Atspi.Role.COMBO_BOX, Atspi.Role.LIST_BOX, Atspi.Role.LIST_ITEM, Atspi.Role.MENU,
              Atspi.Role.MENU_ITEM, Atspi.Role.TREE_TABLE, Atspi.Role.TABLE_CELL}
# The colours chosen in turn, and the word typed in each.
WORDS = (("Green", "green"), ("Purple", "purple"))


@pytest.mark.parametrize("language", LISTS)
def test_colour_chosen_by_the_mouse(people, shots, language):
    entries = LISTS[language]
    alice = people("alice")
    alice.set_up("alice")
    alice.set_language(language)
    program = alice.start()
    compose = program.window(COMPOSE)
    text = driver.wait_for(lambda: driver.find(program.find("compose.editor"),
                                               lambda n: n.get_role() == Atspi.Role.ENTRY)
                           if program.find("compose.editor") is not None else None,
                           what="the message editor")
    combo = driver.find(program.find("compose.editor"),
                        lambda n: n.get_role() == Atspi.Role.COMBO_BOX)
    assert combo is not None and driver.read_name(combo) == entries[0]
    # The control shows its name whole, inside its border (the Chinese name was cut at the
    # bottom).
    box = combo.get_extents(Atspi.CoordType.SCREEN)
    assert combo.get_text(0, len(entries[0])) == entries[0]
    for i in range(len(entries[0])):
        glyph = combo.get_character_extents(i, Atspi.CoordType.SCREEN)
        assert box.x < glyph.x and glyph.x + glyph.width < box.x + box.width and \
            box.y < glyph.y and glyph.y + glyph.height < box.y + box.height, (i, glyph, box)
    driver.activate(program, compose)
    unfocused = driver.looks_of(combo)
    # Into the text by a click, the caret at its start.
    driver.click_at(text)
    driver.wait_for(lambda: driver.has_state(text, Atspi.StateType.FOCUSED), 60,
                    "the keys in the text")
    in_use = "Black"
    for number, (colour, word) in enumerate(WORDS):
        driver.click_at(combo)
        choices = driver.wait_for(lambda: shown_list(program, entries[0]), 60,
                                  "the colour list shown")
        rows = [choices.get_child_at_index(i) for i in range(choices.get_child_count())]
        names = [row.get_name() for row in rows]
        assert names == entries[1:], names
        # Each entry in its colour; the one in use has the keys.
        assert [colour_of(row) for row in rows] == list(COLOURS.values())
        at = entries[1 + list(COLOURS).index(in_use)]
        driver.wait_for(lambda: driver.has_state(driver.find(choices, lambda n: n.get_name() == at),
                                                 Atspi.StateType.FOCUSED), 60,
                        "the list at %s" % in_use)
        if number == 0:
            shots.take("colour_list_by_mouse", None, keep_pointer=True)
        news = driver.ChoiceNews()
        driver.click_at(rows[list(COLOURS).index(colour)])
        in_use = colour
        driver.wait_for(lambda: shown_list(program, entries[0]) is None, 60,
                        "the colour list closed")
        text = text_made_anew(program, text)
        # The page saw the pointer last on the list's control (the list held the pointer): it
        # sees it pass over the text first, which takes the control's hover look away.
        driver.move_pointer(*driver.centre(text))
        driver.wait_for(lambda: driver.looks_of(combo) == unfocused, 60,
                        "the list's focus ring gone")
        before = text.get_text(0, text.get_character_count()).rstrip("\n")
        driver.xdotool("type", "--delay", "20", word)
        driver.wait_for(lambda: text.get_text(0, text.get_character_count()).rstrip("\n") ==
                        before + word, 60, "%r typed in %s" % (word, colour))
        # Once the text had the keys, nothing told a screen reader of the list or a colour.
        after = news.after_text_took_keys()
        news.stop()
        assert after is not None and not [n for n in after if n[1] in LIST_ROLES], after
        attributes, start, end = text.get_attribute_run(len(before) + 1, False)
        assert (attributes.get("fg-color"), start, end) == \
            (COLOURS[colour], len(before), len(before) + len(word)), (attributes, start, end)
    # A click into the text while the list shows: the list closes and the word typed next lands
    # at the caret, in the colour of the text before it.
    driver.click_at(combo)
    driver.wait_for(lambda: shown_list(program, entries[0]), 60, "the colour list shown")
    # Just after the last letter, which the list (below its control, further right) leaves clear.
    last = text.get_character_extents(len(text.get_text(0, text.get_character_count())
                                          .rstrip("\n")) - 1, Atspi.CoordType.SCREEN)
    driver.move_pointer(last.x + last.width + 3, last.y + last.height // 2)
    driver.xdotool("click", "1")
    driver.wait_for(lambda: shown_list(program, entries[0]) is None, 60,
                    "the colour list closed by a click into the text")
    driver.wait_for(lambda: driver.has_state(text, Atspi.StateType.FOCUSED), 60,
                    "the keys in the text")
    before = text.get_text(0, text.get_character_count()).rstrip("\n")
    driver.xdotool("type", "--delay", "20", "after")
    driver.wait_for(lambda: text.get_text(0, text.get_character_count()).rstrip("\n") ==
                    before + "after", 60, "'after' typed after the click")
    assert text.get_attribute_run(len(before) + 1, False)[0].get("fg-color") == \
        COLOURS[WORDS[-1][0]]
    shots.take("colours_typed", compose)
    driver.keys(program, compose, "alt+F4")
    assert program.finish() == 0


def shown_list(program, name):
    """The colour list (named `name`) while it shows, else None."""
    for window in program.windows():
        found = driver.find(window, lambda n: n.get_role() == Atspi.Role.LIST_BOX and
                            driver.read_name(n) == name and driver.showing(n))
        if found is not None:
            return found
    return None


def colour_of(entry):
    """The colour an entry is drawn in, as the page tells a screen reader of it."""
    return entry.get_attribute_run(0, True)[0].get("fg-color")

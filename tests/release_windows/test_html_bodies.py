"""HTML bodies that the composer labels "ASCII" (every body that is no whole document from its
first to its last characters), from alice to bob: an HTML fragment, a whole document followed by
blank lines, and a document after a preamble of more than 200 characters. Bob's reading window
renders each (its coloured block is seen in the window's picture, its text shows without
markup), and his extraction (-E) of the same container names the body "_r_Body.html"."""
import os

import gi
import pytest

import driver
from driver import Atspi, Gdk

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

SUBJECT = "Angebot – Предложение 报价"
WORDS = "Hello & welcome – Алиса 爱丽丝 שלום 🌍"
# A colour nothing else of the window shows, and a block large enough to be seen whatever the
# window's size.
GREEN = (0, 180, 0)
BLOCK = '<div style="background:#00b400;width:300px;height:120px"></div>'
PARAGRAPH = "<p>Hello &amp; welcome – Алиса 爱丽丝 שלום 🌍</p>"

BODIES = {
    "fragment": PARAGRAPH + "\n" + BLOCK + "\n",
    "trailed": "<html><body>" + PARAGRAPH + BLOCK + "</body></html>" + "\n \n\t\n" * 8,
    "preamble": ("<!-- " + "=" * 220 + " -->\n<!DOCTYPE html>\n\n\n<html><body>" + PARAGRAPH +
                 BLOCK + "</body></html>"),
}


def pixels_of(picture, colour):
    """How many pixels of the picture (a pixbuf) have exactly that colour."""
    data = picture.get_pixels()
    step, stride = picture.get_n_channels(), picture.get_rowstride()
    wanted = bytes(colour)
    count = 0
    for y in range(picture.get_height()):
        row = data[y * stride:y * stride + picture.get_width() * step]
        count += sum(1 for x in range(0, len(row), step) if row[x:x + 3] == wanted)
    return count


def picture_of(window):
    """What the screen shows of the window now."""
    root = Gdk.get_default_root_window()
    box = window.get_extents(Atspi.CoordType.SCREEN)
    x, y = max(0, box.x), max(0, box.y)
    return Gdk.pixbuf_get_from_window(root, x, y, min(box.width, root.get_width() - x),
                                      min(box.height, root.get_height() - y))


@pytest.mark.parametrize("kind", sorted(BODIES))
def test_html_body_renders_in_the_reading_window(people, shots, work, kind):
    alice = people("alice")
    alice.set_up("alice")
    bob = people("bob")
    container = alice.compose(work, kind, BODIES[kind], SUBJECT, bob.set_up("bob")["email"])

    reader = bob.start("-D", "-i", container)
    window = driver.reading_window(reader, shots, kind + "_loaded", (SUBJECT, WORDS))
    shown = reader.page_text("reader.body")
    for markup in ("<p>", "<div", "&amp;", "&lt;", "<html", "DOCTYPE", "<!--"):
        assert markup not in shown, "%r shows as text: %s" % (markup, shown)
    # Rendered, not only read: the block's colour is in the window's picture.
    block = 300 * 120
    driver.wait_for(lambda: pixels_of(picture_of(window), GREEN) >= block // 2,
                    what="the coloured block of the body drawn in the window")
    picture = shots.take(kind + "_read", window)
    assert pixels_of(GdkPixbuf.Pixbuf.new_from_file(picture), GREEN) >= block // 2, picture
    driver.close_window(reader, window)
    assert reader.finish() == 0

    # The extraction of the same container takes the body for HTML too.
    out = os.path.join(work, "out")
    os.makedirs(out)
    bob.command("-E", "-i", container, "-o", out)
    assert os.path.exists(os.path.join(out, "_r_Body.html")), os.listdir(out)
    assert not os.path.exists(os.path.join(out, "_r_Body.asc"))
    with open(os.path.join(out, "_r_Body.html"), encoding="utf-8-sig") as f:
        assert f.read() == BODIES[kind]

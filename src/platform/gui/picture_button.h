// The picture button of the gadgets: an image gadget that is a push button (kImageButton), for
// the command buttons the program paints itself. The mouse clicks it as any image gadget; the
// keyboard and assistive technology reach it as they reach a push button:
//   - it takes the keyboard focus by Tab, in the window's order, but not by a click (the click
//     leaves the focus where the user was typing);
//   - while it has the focus and the window shows the focus, a mark is drawn over its picture;
//   - Space and Return (Enter) press it, and so does the one action, "click", that its accessible
//     (a push button) offers;
//   - a press emits its "clicked" signal; an insensitive or hidden button is not pressed.
//
// Main thread only, like all of the windowing layer.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

namespace rt::gui {

// A new picture button, showing nothing yet.
GtkWidget* pictureButtonNew();
bool isPictureButton(GtkWidget* widget);

// The picture shown from the top left corner; the button keeps a reference (null: none).
void pictureButtonShow(GtkWidget* button, cairo_surface_t* picture);

// True when `focus` (a window's focus widget, or null) is a picture button that the key presses:
// Space, Return or Enter without Control or Alt. The window lets such a key reach the button
// before its own shortcuts (Return may be a window's shortcut for another button).
bool pressesPictureButton(GtkWidget* focus, const GdkEventKey* event);

}  // namespace rt::gui

// A page read aloud: what lets a screen reader read a web view's text line by line and whole.
//
// Orca (43) reads a page of this engine with a script of its own, which reads on the engine's
// caret (shown while caret browsing is on) and only from a text object of the page. It takes that
// script for an object that names the engine as its toolkit: the page's objects do; the view,
// which the program tells of as it takes the keys, names it too (web_view.cpp). So while
// assistive technology runs, a reading view (one whose page runs no scripts of its own: not the
// editor) shows a caret, and as the view takes the keys the caret goes to the start of the text,
// unless it is in the text already: the screen reader then reads from there (Say All), and the
// arrows move the caret line by line and have each line read. Without assistive technology
// nothing changes: no caret is shown and the arrows scroll.
//
// Main (windows') thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace rt::gui {

// Whether assistive technology says it runs: the accessibility bus's status (its IsEnabled or
// ScreenReaderEnabled), asked once and followed as it changes. False without a session bus.
bool assistiveTechnologyRuns();

// Called as a reading view takes the keys (or its page is back on the page itself): shows the
// caret and puts it at the text's start where it is not in the text yet while assistive
// technology runs, and hides the caret otherwise. `world` is the script world whose page script
// defines kvReadAloud.
void offerPageToScreenReader(WebKitWebView* view, WebKitSettings* settings, const char* world);

// Asked by the page once it has been told of ("caret"): puts the caret at the text's start with
// the caret hidden meanwhile, since a shown caret put into a link gives the link the focus. The
// page (kvPlaceCaret) puts it only if nothing moved it or took the focus since it asked.
void placeCaretForScreenReader(WebKitWebView* view, WebKitSettings* settings, const char* world);

}  // namespace rt::gui

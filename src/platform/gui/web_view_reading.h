// A page read aloud: what lets a screen reader read a web view's text line by line and whole.
//
// The engine tells a screen reader of nothing in the page while its view merely has the keys:
// the view is announced, but the screen reader's reading keys (Say All, the arrows, Control+Home)
// work only from an object of the page that told of taking the focus, and on a caret the page
// moves. So while assistive technology runs, a reading view (one whose page runs no scripts of
// its own: not the editor) shows a caret, its page's body takes the focus as the view takes the
// keys, and the caret, where it is not in the body yet, is put at the start of the text once the
// body's focus has been told. Without assistive technology nothing changes: no caret is shown and
// the arrows scroll.
//
// Main (windows') thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace rt::gui {

// Whether assistive technology says it runs: the accessibility bus's status (its IsEnabled or
// ScreenReaderEnabled), asked once and followed as it changes. False without a session bus.
bool assistiveTechnologyRuns();

// Called as a reading view takes the keys (or its page is back on the page itself): shows the
// caret and hands the page's body the focus while assistive technology runs, and hides the caret
// otherwise. `world` is the script world whose page script defines kvReadAloud.
void offerPageToScreenReader(WebKitWebView* view, WebKitSettings* settings, const char* world);

}  // namespace rt::gui

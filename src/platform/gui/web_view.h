// Web views (rtGadgetCreateWeb) and their navigation rules.
//
// A web view shows only its own pages: the URLs the program loads into it (rtGadgetSetText: a
// "file:" URL or "about:blank"; "file://" is followed by the plain path, as in "file:///" + path)
// and "about:blank". Every other navigation (a link, a form, a script, a new window) is refused.
// Only a link the user clicked goes further: when the view asks the program-wide policy
// callback, the callback decides first (0 refuses at once), and an "http:", "https:" or "mailto:"
// URL is handed to the system opener (xdg-open by default) instead of loading. What a page starts
// by itself (a refresh, a frame, an object, an embed, a form, a script) never reaches the
// callback or the opener; its refusal is logged. Remote subresources (http, https, ws, ftp) are
// never loaded, no new windows open, downloads and permission requests are refused, and website
// data is kept in memory only.
//
// The web views of one window share one web process; it is killed when the last of them goes
// (its window closes, rtGadgetFree, rtGuiReleaseAll), however busy the page keeps it or when it
// has stopped answering; nothing waits for it. One the engine is still starting ends by itself
// once started; one that never finishes starting is killed when the program ends (exit() on the
// windows' thread), with every other helper of the engine still running then. The network
// process ends with rtGuiReleaseAll.
//
// JavaScript of the pages is off unless rtWebSetJavaScript turns it on; the program's own
// scripts (rtWebEvalSync) run either way.
//
// While assistive technology runs, a view whose page runs no scripts of its own (not the editor's)
// shows a caret, put at the text's start as the view takes the keys, so that a screen reader reads
// the text whole and line by line (web_view_reading.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace rt {

// The program-wide navigation callback: (view, absolute URL) -> non-zero may load, 0 refuses.
using WebPolicyCallback = std::function<int(int64_t view, const std::string& url)>;

// Stores `callback` as the program-wide callback (replacing the previous one) and makes `view`
// ask it before following a link the user clicked. The program's own loads do not ask.
void rtWebSetPolicyCallback(int64_t view, WebPolicyCallback callback);

// The system opener for http, https and mailto links; an empty function restores xdg-open.
using WebOpener = std::function<void(const std::string& url)>;
void rtWebSetOpener(WebOpener opener);

// 1 lets the page's own scripts run, 0 stops them (the default).
void rtWebSetJavaScript(int64_t view, int on);
bool rtWebJavaScriptEnabled(int64_t view);

// Loads a URL as one of the view's own pages; false when it is not a web view or the URL is
// neither a file: URL nor about:blank (or empty, which loads about:blank).
bool rtWebLoad(int64_t view, const std::string& url);

bool rtWebIsLoading(int64_t view);
// Handles events until the view has finished loading or `timeoutMs` has passed; true when done.
bool rtWebWaitLoaded(int64_t view, int timeoutMs);

// Runs a script in the page and waits (handling the toolkit's events, not taking any from the
// queue) until its result arrives or `timeoutMs` has passed. The result as text (JavaScript's
// String(value)); "" and *ok false on failure. With `isolated` the script runs in a world of its
// own, apart from the page's scripts.
std::string rtWebEvalSync(int64_t view, const std::string& script, int timeoutMs = 5000,
                          bool* ok = nullptr, bool isolated = false);

// The text selected in the page, "" when none (also rtGadgetGetItemText(view, 4)).
std::string rtWebSelectedText(int64_t view);

// What a screen reader calls the view when it takes the focus: a document to read (the default),
// or with `editor` 1 a document to write in. Its name is the gadget's (rtGadgetSetAccessibleName
// or the label set with rtGadgetSetLabel). An editor's view is not itself told of as focused: the
// page's field that takes the keys is, alone (the page names it).
void rtWebSetEditorRole(int64_t view, int editor);

// Prints the page with the system's print panel; with a path, prints to that PDF file without
// asking. 0 on success, 99 when printing failed or was cancelled, 77 when it is not a web view.
int rtWebPrint(int64_t view, const std::string& pdfPath = "");

}  // namespace rt

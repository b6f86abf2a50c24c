// The compose window's HTML editor: our own page (embedded in the program) shown in a web view
// with its scripts on. The page is filled with the first content and the interface language,
// written into a private folder of this window and loaded from there; the program reads the
// edited content back with one script, and the page never calls the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/folders.h"

namespace kv::client {

struct EditorGadget {
    int64_t view = 0;                    // the web view, 0 when none
    std::unique_ptr<WorkFolder> folder;  // holds this window's page, removed with it
    bool pageLoaded = false;             // the page has been handed to the view
    std::string pagePath() const { return folder ? folder->path() + "kvc_editor.html" : ""; }
};

// Makes `view` (a web view of the window, 0 when none could be made) the editor and loads the page
// with body and signature. False when there is no view or the page's folder could not be made
// (logged): the editor is then left without a view.
bool GenerateEditorGadget(EditorGadget& editor, int64_t view, const std::string& body,
                          const std::string& signature);

// Fills the page again with body and signature (each plain text or HTML) and loads it, replacing
// whatever the editor held. False when the page could not be written (logged).
bool ClearEditorGadget(EditorGadget& editor, const std::string& body, const std::string& signature);

// Waits (handling the toolkit's events) until the page has loaded and its editor answers, at most
// `timeoutMs`. True when ready.
bool WaitEditorReady(const EditorGadget& editor, int timeoutMs);

// The editor's content as a whole HTML document. *ok is false when the page gave no answer (not
// loaded, script failed): the content is then unknown, and the empty document is returned.
std::string GetEditorHtml(const EditorGadget& editor, bool* ok);

// The page as the program carries it, with its two placeholders.
std::string editorPageTemplate();

}  // namespace kv::client

/*
 * Drives the HTML editor page inside a web view. GenerateEditorGadget must come first, as it
 * supplies the folder and the view that the other functions test for; it then lets
 * ClearEditorGadget fill the page. Loading runs on after that call returns, so WaitEditorReady or
 * the wait inside GetEditorHtml has to pass before the editor can be read.
 */
#include "client/compose/compose_editor.h"

#include "client/app/client_globals.h"
#include "client/app/settings.h"
#include "client/compose/compose_logic.h"
#include "foundation/file_io.h"
#include "foundation/logger.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/web_view.h"
#include "platform/json.h"

namespace kv::embedded {
extern const unsigned char ComposeEditorPage[];
extern const std::size_t ComposeEditorPage_size;
}  // namespace kv::embedded

namespace kv::client {

namespace {

constexpr const char* kSource = "compose_editor";
constexpr const char* kGetData = "CKEDITOR.instances.editor1.getData()";
constexpr int kEvalTimeoutMs = 5000;

}  // namespace

std::string editorPageTemplate() {
    // The length comes from the size constant, so the page needs no terminating zero.
    return std::string(reinterpret_cast<const char*>(kv::embedded::ComposeEditorPage),
                       kv::embedded::ComposeEditorPage_size);
}

bool GenerateEditorGadget(EditorGadget& editor, int64_t view, const std::string& body,
                          const std::string& signature) {
    if (!view) {
        KV_LOG(kLogCrit, kSource, 0, "Can not create the editor view");
        return false;
    }
    editor.folder = std::make_unique<WorkFolder>("kessvoEnc-");
    if (!editor.folder->ready()) {
        KV_LOG(kLogCrit, kSource, 0, "Can not create the editor's private folder");
        return false;
    }
    // Set only once the folder is ready: after an earlier failure the view stays unset, and the
    // other functions then refuse to work.
    editor.view = view;
    rt::rtWebSetJavaScript(editor.view, 1);
    rt::rtWebSetEditorRole(editor.view, 1);
    return ClearEditorGadget(editor, body, signature);
}

bool ClearEditorGadget(EditorGadget& editor, const std::string& body,
                       const std::string& signature) {
    // Both are needed: without a folder pagePath() is empty and there is nowhere to write the
    // page.
    if (!editor.view || !editor.folder) return false;
    const std::string content = editorContent(body, signature);
    // A page that is there already takes the new content in place: a second load would cost
    // the page's start again.
    if (editor.pageLoaded && !rt::rtWebIsLoading(editor.view)) {
        // Written as a JSON string, the content becomes a quoted script literal, so quotes and
        // line breaks in it cannot end the string early.
        rt::JsonValue text;
        text.setString(content);
        bool ok = false;
        const std::string answer =
            rt::rtWebEvalSync(editor.view,
                              "typeof CKEDITOR === 'object' ? CKEDITOR.instances.editor1.setData(" +
                                  rt::jsonWrite(text) + ") : ''",
                              kEvalTimeoutMs, &ok, false);
        // Only the answer "set" counts. A time-out, a script error or the '' given while CKEDITOR
        // is missing falls through to writing and loading the page again.
        if (ok && answer == "set") return true;
    }
    // The template is filled afresh each time, since a filled page no longer holds the
    // placeholders.
    const std::string page =
        fillEditorPage(editorPageTemplate(), content, editorLanguage(program().settings.language));
    // Mode 0600 keeps the message text readable by the owner alone.
    const std::string path = editor.pagePath();
    // With the byte-order mark, which the page is read by whatever its language.
    if (SaveFile(path, page, 0, 0600) != 1) {
        KV_LOG(kLogCrit, kSource, 0, "Can not write the editor page [" + path + "]");
        return false;
    }
    // Records that the view accepted the load, not that the page has finished; a refused load
    // leaves it false, so the next call writes the page again.
    editor.pageLoaded = rt::rtWebLoad(editor.view, "file://" + path);
    return editor.pageLoaded;
}

bool WaitEditorReady(const EditorGadget& editor, int timeoutMs) {
    if (!editor.view || !rt::rtWebWaitLoaded(editor.view, timeoutMs)) return false;
    bool ok = false;
    // A loaded page is not enough: its script must also have defined CKEDITOR, which typeof can
    // ask without raising an error.
    const std::string type =
        rt::rtWebEvalSync(editor.view, "typeof CKEDITOR", timeoutMs, &ok, false);
    return ok && type == "object";
}

std::string GetEditorHtml(const EditorGadget& editor, bool* ok) {
    bool answered = false;
    std::string content;
    if (editor.view && rt::rtWebWaitLoaded(editor.view, kEvalTimeoutMs))
        content = rt::rtWebEvalSync(editor.view, kGetData, kEvalTimeoutMs, &answered, false);
    // An empty answer is valid content when the script ran, so the flag decides, not the text.
    // Callers must look at *ok before using the document, because a failure also returns one.
    if (!answered) {
        KV_LOG(kLogCrit, kSource, 0, "The editor gave no content");
        content.clear();
    }
    if (ok) *ok = answered;
    return editorDocument(content);
}

}  // namespace kv::client

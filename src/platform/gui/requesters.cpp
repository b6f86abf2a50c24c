#include "platform/gui/requesters.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/gui/gui_internal.h"
#include "platform/utf16.h"

namespace rt {

using namespace gui;

namespace {

std::vector<std::string>& pendingFiles() {
    static std::vector<std::string> files;
    return files;
}

GtkWindow* parentWindow() {
    WindowRec* w = state().windows.find(state().activeWindow);
    return w && gtk_widget_get_visible(w->window) ? GTK_WINDOW(w->window) : nullptr;
}

constexpr int kScriptedAccept = 1001;

struct ScriptedResponse {
    GtkWidget* dialog;
    int response;
};

gboolean respondNow(gpointer data) {
    auto* r = static_cast<ScriptedResponse*>(data);
    gtk_dialog_response(GTK_DIALOG(r->dialog), r->response);
    return G_SOURCE_REMOVE;
}

void forgetResponse(gpointer data) {
    auto* r = static_cast<ScriptedResponse*>(data);
    g_object_unref(r->dialog);
    delete r;
}

// Answers the dialog once it is on screen, as a click on the button would; the id of the answer
// still to come.
guint answerWhenShown(GtkWidget* dialog, int response) {
    return g_timeout_add_full(G_PRIORITY_DEFAULT, 30, respondNow,
                              new ScriptedResponse{GTK_WIDGET(g_object_ref(dialog)), response},
                              forgetResponse);
}

// A scripted answer not given yet (the dialog was answered otherwise) is dropped: a kept box
// must not take it as the answer to the next box.
void dropAnswer(guint answer) {
    if (GSource* source = answer ? g_main_context_find_source_by_id(nullptr, answer) : nullptr)
        g_source_destroy(source);
}

int defaultAnswer(int buttons) {
    if (buttons == kMsgBoxYesNo) return kMsgBoxAnswerNo;
    if (buttons == kMsgBoxYesNoCancel) return kMsgBoxAnswerCancel;
    return kMsgBoxAnswerOk;
}

GtkMessageType messageType(int flags) {
    switch (flags & 0xF0) {
        case kMsgBoxIconError:
            return GTK_MESSAGE_ERROR;
        case kMsgBoxIconWarning:
            return GTK_MESSAGE_WARNING;
        case kMsgBoxIconInfo:
            return GTK_MESSAGE_INFO;
        default:
            return (flags & 0xF) ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_OTHER;
    }
}

// The window of a box with its four buttons; only the buttons a box asks for are shown.
struct BoxWindow {
    GtkWidget* dialog = nullptr;
    GtkWidget* cancel = nullptr;
    GtkWidget* no = nullptr;
    GtkWidget* yes = nullptr;
    GtkWidget* ok = nullptr;
    GtkWidget* text = nullptr;  // the label that shows the box's text
    bool inUse = false;
};

// The label of a message box's text: the first of its message area (the second holds the
// secondary text, which the boxes leave empty).
GtkWidget* textLabel(GtkWidget* dialog) {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next)
        if (GTK_IS_LABEL(c->data)) found = GTK_WIDGET(c->data);
    g_list_free(children);
    return found;
}

// Boxes are kept, not destroyed: once answered, a box's window is hidden and later shows another
// box (one window per box open at the same time). The accessibility bridge keeps each new
// accessible alive for some seconds after announcing it, and takes a destroyed widget's accessible
// off the list that a connecting tool fetches only when a listening tool is told of it. A box
// closed while no tool listened stayed on that list with no widget behind it, and the next tool
// to connect made the toolkit print a row of CRITICAL lines for it. A hidden window is whole.
std::vector<std::unique_ptr<BoxWindow>>& keptBoxes() {
    static std::vector<std::unique_ptr<BoxWindow>> boxes;
    return boxes;
}

BoxWindow& takeBox() {
    for (const std::unique_ptr<BoxWindow>& box : keptBoxes())
        if (!box->inUse) {
            box->inUse = true;
            return *box;
        }
    auto box = std::make_unique<BoxWindow>();
    // Held for the rest of the run: nothing of a box is released while the program lives.
    box->dialog = GTK_WIDGET(g_object_ref(gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, nullptr)));
    GtkDialog* dialog = GTK_DIALOG(box->dialog);
    box->cancel = gtk_dialog_add_button(dialog, "_Cancel", kMsgBoxAnswerCancel);
    box->no = gtk_dialog_add_button(dialog, "_No", kMsgBoxAnswerNo);
    box->yes = gtk_dialog_add_button(dialog, "_Yes", kMsgBoxAnswerYes);
    box->ok = gtk_dialog_add_button(dialog, "_OK", kMsgBoxAnswerOk);
    box->text = textLabel(box->dialog);
    box->inUse = true;
    keptBoxes().push_back(std::move(box));
    return *keptBoxes().back();
}

// What assistive technology says of the box: its own title and text. The toolkit names a message
// box after its kind ("Error", "Warning", "Question", "Information") when the kind changes, and
// a name once set is kept over the title from then on: a kept window that had shown an error
// would announce every later box as "Error". So the name is set for every box, never left to the
// toolkit.
void describe(BoxWindow& box, const std::string& title, const std::string& text) {
    atk_object_set_name(gtk_widget_get_accessible(box.dialog), title.c_str());
    describeAlert(box.dialog, box.text, text);
}

// Hidden, over no window, its message cleared: a kept box shows and says nothing.
void putAway(BoxWindow& box) {
    gtk_widget_hide(box.dialog);
    gtk_window_set_transient_for(GTK_WINDOW(box.dialog), nullptr);
    g_object_set(box.dialog, "text", "", nullptr);
    gtk_window_set_title(GTK_WINDOW(box.dialog), "");
    describe(box, "", "");
    box.inUse = false;
}

int runBox(const std::string& title, const std::string& text, int flags, bool scripted,
           int scriptedAnswer) {
    const int buttons = flags & 0xF;
    const bool question = buttons == kMsgBoxYesNo || buttons == kMsgBoxYesNoCancel;
    BoxWindow& box = takeBox();
    GtkWindow* window = GTK_WINDOW(box.dialog);
    const std::string shownTitle = validUtf8(title), shownText = validUtf8(text);
    gtk_window_set_title(window, shownTitle.c_str());
    g_object_set(box.dialog, "message-type", messageType(flags), "text", shownText.c_str(),
                 nullptr);
    describe(box, shownTitle, shownText);
    gtk_widget_set_visible(box.cancel, buttons == kMsgBoxYesNoCancel);
    gtk_widget_set_visible(box.no, question);
    gtk_widget_set_visible(box.yes, question);
    gtk_widget_set_visible(box.ok, !question);
    const int defaultResponse = question ? kMsgBoxAnswerYes : kMsgBoxAnswerOk;
    gtk_dialog_set_default_response(GTK_DIALOG(box.dialog), defaultResponse);
    gtk_window_set_transient_for(window, parentWindow());
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
    // Return presses the default button: it has the focus from the start, not whatever the
    // toolkit would pick first (or what had it in the box before).
    gtk_widget_grab_focus(question ? box.yes : box.ok);
    const guint answer = scripted ? answerWhenShown(box.dialog, scriptedAnswer) : 0;
    int response = gtk_dialog_run(GTK_DIALOG(box.dialog));
    dropAnswer(answer);
    putAway(box);
    switch (response) {
        case kMsgBoxAnswerOk:
        case kMsgBoxAnswerCancel:
        case kMsgBoxAnswerYes:
        case kMsgBoxAnswerNo:
            return response;
        default:
            return defaultAnswer(buttons);  // closed without a button
    }
}

void addFilters(GtkFileChooser* chooser, const std::string& patterns, int index) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= patterns.size() && !patterns.empty()) {
        size_t bar = patterns.find('|', start);
        parts.push_back(
            patterns.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    int n = 0;
    for (size_t i = 0; i + 1 < parts.size(); i += 2, ++n) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, parts[i].c_str());
        size_t s = 0;
        const std::string& list = parts[i + 1];
        while (s <= list.size()) {
            size_t semi = list.find(';', s);
            std::string p =
                list.substr(s, semi == std::string::npos ? std::string::npos : semi - s);
            if (p == "*.*") p = "*";
            if (!p.empty()) gtk_file_filter_add_pattern(filter, p.c_str());
            if (semi == std::string::npos) break;
            s = semi + 1;
        }
        gtk_file_chooser_add_filter(chooser, filter);
        if (n == index) gtk_file_chooser_set_filter(chooser, filter);
    }
}

void presetPath(GtkFileChooser* chooser, GtkFileChooserAction action, const std::string& path) {
    // Without a folder the chooser starts in its list of recently used files, empty on a new
    // system, where a typed location is not even taken: the home folder is where users look.
    if (path.empty()) {
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
        return;
    }
    if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ||
        g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* name = g_path_get_basename(path.c_str());
    if (g_file_test(folder, G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, folder);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE && path.back() != '/')
        gtk_file_chooser_set_current_name(chooser, name);
    else if (g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
        gtk_file_chooser_select_filename(chooser, path.c_str());
    g_free(folder);
    g_free(name);
}

std::vector<std::string> chosenFiles(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
    g_slist_free_full(names, g_free);
    return paths;
}

#ifdef KV_TEST_HOOKS
const char* kindName(GtkFileChooserAction action) {
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) return "save";
    if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) return "folder";
    return "open";
}
#endif

std::vector<std::string> runChooser(GtkFileChooserAction action, const std::string& title,
                                    const std::string& defaultPath, const std::string& patterns,
                                    int index, bool multiple) {
    std::vector<std::string> scriptedPaths;
#ifdef KV_TEST_HOOKS
    const bool scripted = takeChooserAnswer(&scriptedPaths);
#else
    const bool scripted = false;
#endif
    std::vector<std::string> paths;
    if (rtGuiHeadless() || !rtGuiIsMainThread()) {
        if (!scripted) std::fprintf(stderr, "%s\n", title.c_str());
        paths = scripted ? scriptedPaths : std::vector<std::string>();
    } else {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            title.c_str(), parentWindow(), action, "_Cancel", GTK_RESPONSE_CANCEL,
            action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT,
            nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
        if (action == GTK_FILE_CHOOSER_ACTION_OPEN)
            gtk_file_chooser_set_select_multiple(chooser, multiple);
        if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) addFilters(chooser, patterns, index);
        presetPath(chooser, action, defaultPath);
        // The chooser holds back an accept while nothing is selected: the script answers with a
        // response of its own and brings its paths.
        if (scripted)
            answerWhenShown(dialog, scriptedPaths.empty() ? GTK_RESPONSE_CANCEL : kScriptedAccept);
        int response = gtk_dialog_run(GTK_DIALOG(dialog));
        if (scripted)
            paths = scriptedPaths;
        else if (response == GTK_RESPONSE_ACCEPT)
            paths = chosenFiles(chooser);
        gtk_widget_destroy(dialog);
    }
    if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
        for (std::string& p : paths)
            if (!p.empty() && p.back() != '/') p += '/';
    if (!multiple && paths.size() > 1) paths.resize(1);
#ifdef KV_TEST_HOOKS
    recordShown(ShownRecord{kindName(action), title, defaultPath, 0, 0, paths});
#endif
    return paths;
}

}  // namespace

int rtMsgBox(const std::string& title, const std::string& text, int flags) {
    int buttons = flags & 0xF;
    if (buttons > kMsgBoxYesNoCancel) buttons = kMsgBoxOk;
    flags = (flags & 0xF0) | buttons;
    int answer = 0;
#ifdef KV_TEST_HOOKS
    const bool scripted = takeMsgBoxAnswer(&answer);
#else
    const bool scripted = false;
#endif
    if (rtGuiHeadless() || !rtGuiIsMainThread()) {
        if (!scripted) {
            std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
            answer = defaultAnswer(buttons);
        }
    } else {
        answer = runBox(title, text, flags, scripted, answer);
    }
#ifdef KV_TEST_HOOKS
    recordShown(ShownRecord{"box", title, text, flags, answer, {}});
#endif
    return answer;
}

int rtMsgBoxOk(const std::string& title, const std::string& text) {
    return rtMsgBox(title, text, kMsgBoxOk);
}

std::string rtAskOpenFile(const std::string& title, const std::string& defaultPath,
                          const std::string& patterns, int index, bool multiple) {
    std::vector<std::string>& pending = pendingFiles();
    pending =
        runChooser(GTK_FILE_CHOOSER_ACTION_OPEN, title, defaultPath, patterns, index, multiple);
    if (pending.empty()) return "";
    std::string first = pending.front();
    pending.erase(pending.begin());
    return first;
}

std::string rtAskNextFile() {
    std::vector<std::string>& pending = pendingFiles();
    if (pending.empty()) return "";
    std::string next = pending.front();
    pending.erase(pending.begin());
    return next;
}

std::string rtAskSaveFile(const std::string& title, const std::string& defaultPath,
                          const std::string& patterns, int index) {
    std::vector<std::string> paths =
        runChooser(GTK_FILE_CHOOSER_ACTION_SAVE, title, defaultPath, patterns, index, false);
    return paths.empty() ? "" : paths.front();
}

std::string rtAskFolder(const std::string& title, const std::string& startFolder) {
    std::vector<std::string> paths =
        runChooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, startFolder, "", 0, false);
    return paths.empty() ? "" : paths.front();
}

}  // namespace rt

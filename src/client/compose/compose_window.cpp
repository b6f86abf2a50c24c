#include "client/compose/compose_window.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_config.h"
#include "client/app/contacts_db.h"
#include "client/app/customisation.h"
#include "client/app/frame_misc.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/session_prologue.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/app/update_check.h"
#include "client/app/windows_module.h"
#include "client/compose/compose_editor.h"
#include "client/compose/compose_logic.h"
#include "client/toolkit/canvas_buttons.h"
#include "client/toolkit/contacts_dialog.h"
#include "client/toolkit/scaled_dialog.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/dynlib.h"
#include "platform/file.h"
#include "platform/gui/artwork.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/menus.h"
#include "platform/gui/requesters.h"
#include "platform/gui/windows.h"
#include "platform/process.h"

namespace kv::client {

namespace {

constexpr const char* kSource = "compose_window";
constexpr int kMinimumButtonWidth = 82;
constexpr uint32_t kLinkColour = 0x00C80000;  // blue 200 (0xBBGGRR), as it hovers

// The attachment list gadget as the list rules see it.
class ListRows final : public AttachmentRows {
  public:
    explicit ListRows(int64_t list) : list_(list) {}
    int count() const override { return rt::rtGadgetItemCount(list_); }
    std::string name(int row) const override { return rt::rtGadgetGetCellText(list_, row, 0); }
    void append(const std::string& name, const std::string& sizeText,
                const std::string& path) override {
        // Cells are set one by one, so a line feed in a file name stays inside its cell.
        rt::rtGadgetAddItem(list_, -1, "");
        const int row = rt::rtGadgetItemCount(list_) - 1;
        rt::rtGadgetSetCellText(list_, row, 0, name);
        rt::rtGadgetSetCellText(list_, row, 1, sizeText);
        rt::rtGadgetSetCellText(list_, row, 2, path);
    }

  private:
    int64_t list_;
};

// A text field as completion sees it.
class FieldPort final : public CompletionField {
  public:
    explicit FieldPort(int64_t field) : field_(field) {}
    std::string text() const override { return rt::rtGadgetGetText(field_); }
    void setText(const std::string& text) override { rt::rtGadgetSetText(field_, text); }
    void select(int start, int length) override { rt::rtStringSelect(field_, start, length); }

  private:
    int64_t field_;
};

struct Gadget {
    ComposeGadget role;
    int64_t handle;
};

// Completion reads the program's contact list, which also takes the recipients of every
// container this window creates, so they complete at once.
void loadAddresses() {
    LoadMailaddressesFromDatabase(program().contacts);
}

// Fetches the provider's check page through a throw-away session; an empty answer tells the user
// and opens the settings before the window appears. A session the library cannot make is
// reported with the library's code, as every other failed session is.
void checkConnection() {
    const std::string& server = program().settings.kessvoServer;
    if (server.empty()) return;
    if (!kessvoBound()) {
        KV_LOG(kLogWarn, kSource, 0, "No library bound; the connection check is skipped");
        return;
    }
    const int64_t session = callNewSession("", "", "", "", "");
    if (session == 0) {
        // Nothing was asked of the network: the library's own reason, and no settings to mend.
        const int64_t code = failureCode(kSdkInternalError);
        KV_LOG(kLogCrit, kSource, 0,
               "No session for the connection check [" + std::to_string(code) + "]");
        tell::failure(code);
        return;
    }
    applySessionProxy(session, server);
    const std::string url =
        server + (server.ends_with("/") ? "" : "/") + std::string("connCheck.html");
    const std::string answer = kessvoGetURLStr(session, url);
    program().library.kessvoFreeSession(session);
    if (!answer.empty()) return;
    tell::failure(GetMainText(MainText::NoInternetConnection));
    openSettingsDialog(-1);
}

int64_t named(int64_t gadget, const char* name) {
    if (gadget) rt::rtGadgetSetName(gadget, name);
    return gadget;
}

// The canvas buttons' caption colour (their blue panel comes from CreateBlueCanvasButton).
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

// The toolbar's buttons from left to right.
constexpr const char* kToolbar[] = {kComposeSend,   kComposeCreate, kComposeAdd,
                                    kComposeInvite, kComposeOnline, kComposeSettings};

// The button's place in the toolbar, -1 for a button elsewhere.
int toolbarPlace(const std::string& name) {
    for (size_t i = 0; i < std::size(kToolbar); ++i)
        if (name == kToolbar[i]) return int(i);
    return -1;
}

// The width of each toolbar button: the widest caption of the definition with room around it, at
// least 82. The canvas buttons' style must be set.
int toolbarButtonWidth(const rt::DialogNode& definition) {
    std::string captions;
    rt::DialogLayoutNode tree = rt::rtDialogLayoutTree(definition);
    rt::rtDialogLayoutLeaves(tree, [&](const rt::DialogLayoutNode& leaf) {
        if (toolbarPlace(leaf.node->text("name")) >= 0)
            captions += (captions.empty() ? "" : "|") + ScaledDialogText(*leaf.node, "text");
    });
    return std::max(kMinimumButtonWidth, MaxTextWidth(captions) + 4);
}

int currentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

void openPortalPage(const std::string& page) {
    if (frameServices().CheckProgramPassword() == 1) OpenPortal(page);
}

// The gadgets a form is read from; the window's own, or the open window's found by name.
struct FormGadgets {
    int64_t to = 0, cc = 0, subject = 0, reminder = 0, list = 0, editor = 0;
};

ComposeForm readForm(const FormGadgets& g) {
    ComposeForm form;
    form.to = rt::rtGadgetGetText(g.to);
    form.cc = rt::rtGadgetGetText(g.cc);
    form.subject = rt::rtGadgetGetText(g.subject);
    form.reminderIndex = int(rt::rtGadgetGetState(g.reminder));
    form.reminderDays = reminderDaysForIndex(form.reminderIndex);
    for (int row = 0; row < rt::rtGadgetItemCount(g.list); ++row)
        form.attachments.push_back(rt::rtGadgetGetCellText(g.list, row, 2));
    EditorGadget editor;
    editor.view = g.editor;
    form.bodyHtml = GetEditorHtml(editor, &form.bodyRead);
    return form;
}

// One compose window: it builds its form, answers its gadgets and menu items from its loop, and
// saves its place when it is closed.
class ComposeWindow {
  public:
    ComposeWindow() : layout_(sharedLayout) {}
    ComposeWindow(const ComposeWindow&) = delete;
    ComposeWindow& operator=(const ComposeWindow&) = delete;
    ~ComposeWindow() { close(); }

    // False when the window or its editor could not be made (told or logged).
    bool build();
    void run();

  private:
    void createLogo();
    int64_t canvasButton(const rt::DialogNode& control, const rt::DialogRect& at,
                         const std::string& text, int toolbarWidth);
    void buildForm(const rt::DialogNode& definition);
    void takeGadgets(const std::map<std::string, int64_t>& gadgets);
    void fillForm();
    void buildListColumns();
    void applyPrefill();
    void buildMenus();
    void bind(WindowLoop& loop);

    std::vector<Gadget> movingGadgets() const;
    void setListColumns();
    void layOut();
    FormGadgets formGadgets() const {
        return {toField_, ccField_, subjectField_, reminderBox_, list_, editor_.view};
    }
    void resetForm();

    // Handlers.
    void onProviderLink();
    void onSettings();
    void onCreateOrSend(ComposeAction action);
    void onAddFiles();
    void onContacts(int64_t button, int64_t field);
    void onListEvent(int subType);
    void onRecipientChange(int64_t field, int subType);
    void onRemoveFile();
    void onDrop();
    void onTab(bool backwards);
    void close();
    void release();

    GadgetLayout layout_;
    int64_t window_ = 0;
    int64_t logo_ = 0;
    int64_t send_ = 0, create_ = 0, add_ = 0, invite_ = 0, online_ = 0, settings_ = 0;
    int64_t reminderLabel_ = 0, separator_ = 0;
    int64_t toField_ = 0, ccField_ = 0, subjectField_ = 0, reminderBox_ = 0;
    int64_t toContacts_ = 0, ccContacts_ = 0;
    int64_t list_ = 0, link_ = 0;
    int64_t popup_ = 0, menuBar_ = 0;
    EditorGadget editor_;
    int lastWidth_ = 0, lastHeight_ = 0;
    PanelSize panel_;  // the canvas buttons' panel drawn last
    CompletionState toCompletion_, ccCompletion_;
    std::vector<int64_t> images_;  // freed with the window
    bool closed_ = false;
};

// The customisation logo at the top right, shrunk to 48 pixels high and laid on white. A file
// that is missing or no image leaves the window without one.
void ComposeWindow::createLogo() {
    const std::string path = getUserDataFolder(0) + "Logo.png";
    if (rt::fileSize(path) <= 0) {
        KV_LOG(kLogVerb, kSource, 0, "can not find logo-file " + path + "! Don't use logo...");
        return;
    }
    const int64_t loaded = rt::rtImageLoad(-1, path);
    if (!loaded) {
        KV_LOG(kLogCrit, kSource, 0,
               "can not load logo-file " + path + "! File format error? Going on without it.");
        return;
    }
    const int64_t logo = LogoOnWhite(loaded, int(std::lround(48 * layout_.scale)));
    if (!logo) return;
    const int width = rt::rtImagePixelWidth(logo);
    images_.push_back(logo);
    logo_ = named(rt::rtGadgetCreateImagePlain(-1, 740 - width, 6, 150, 50, logo), kComposeLogo);
}

// A canvas button of the definition: a toolbar button takes its place in the row, the others stand
// where the definition puts them. Buttons of one size share the rounded panel drawn for them.
int64_t ComposeWindow::canvasButton(const rt::DialogNode& control, const rt::DialogRect& at,
                                    const std::string& text, int toolbarWidth) {
    const int place = toolbarPlace(control.text("name"));
    const int width = place >= 0 ? toolbarWidth : at.w;
    const int x = place >= 0 ? at.x + place * toolbarWidth : at.x;
    return CreateBlueCanvasButton(panel_, window_, text, control.text("icon"), x, at.y, width,
                                  at.h);
}

std::vector<Gadget> ComposeWindow::movingGadgets() const {
    std::vector<Gadget> gadgets = {
        {ComposeGadget::ToField, toField_},
        {ComposeGadget::CcField, ccField_},
        {ComposeGadget::ToContacts, toContacts_},
        {ComposeGadget::CcContacts, ccContacts_},
        {ComposeGadget::SubjectField, subjectField_},
        {ComposeGadget::ReminderLabel, reminderLabel_},
        {ComposeGadget::ReminderBox, reminderBox_},
        {ComposeGadget::AttachmentList, list_},
        {ComposeGadget::Editor, editor_.view},
        {ComposeGadget::ProviderLink, link_},
        {ComposeGadget::Separator, separator_},
    };
    if (logo_) gadgets.push_back({ComposeGadget::Logo, logo_});
    return gadgets;
}

void ComposeWindow::setListColumns() {
    const int width = rt::rtGadgetBoxWidth(list_);
    rt::rtGadgetSetCellAttribute(list_, -1, rt::kListColumnWidth, fileNameColumnWidth(width), 0);
    rt::rtGadgetSetCellAttribute(list_, -1, rt::kListColumnWidth, sizeColumnWidth(width), 1);
}

// Moves and stretches the form by the change of the inner size since the last layout.
void ComposeWindow::layOut() {
    const int width = rt::rtWindowInnerWidth(window_);
    const int height = rt::rtWindowInnerHeight(window_);
    const int dw = width - lastWidth_;
    const int dh = height - lastHeight_;
    if (dw != 0 || dh != 0) {
        for (const Gadget& gadget : movingGadgets()) {
            if (!gadget.handle) continue;
            const GadgetBox box{rt::rtGadgetPosX(gadget.handle), rt::rtGadgetPosY(gadget.handle),
                                rt::rtGadgetBoxWidth(gadget.handle),
                                rt::rtGadgetBoxHeight(gadget.handle)};
            const GadgetBox moved = relayoutGadget(gadget.role, box, dw, dh);
            if (moved != box)
                rt::rtGadgetResize(gadget.handle, moved.x, moved.y, moved.width, moved.height);
        }
        setListColumns();
    }
    lastWidth_ = width;
    lastHeight_ = height;
}

// The form as its definition (resources/dialogs/compose.xml) lays it out, with what the program
// adds to it.
void ComposeWindow::buildForm(const rt::DialogNode& definition) {
    const std::string font =
        program().settings.fontName.empty() ? std::string("Sans") : program().settings.fontName;
    const int64_t size =
        program().settings.fontSize > 0 ? std::lround(program().settings.fontSize) : 13;
    SetCanvasButtonStyle(font, size, 0, kOpaqueWhite, -150, 1);
    const int toolbarWidth = toolbarButtonWidth(definition);
    const std::map<std::string, int64_t> gadgets = FillScaledDialog(
        layout_, definition, {},
        [&](const rt::DialogNode& control, const rt::DialogRect& at, const std::string& text) {
            return canvasButton(control, at, text, toolbarWidth);
        });
    takeGadgets(gadgets);
    // The To field is named again last, once the window is complete (see build()).
    rt::rtGadgetSetName(toField_, "");
    const auto editor = gadgets.find(kComposeEditor);
    GenerateEditorGadget(editor_, editor == gadgets.end() ? 0 : editor->second, "",
                         program().settings.signature);
    fillForm();
}

// What the program puts into the form's gadgets: the separator's artwork, the link's text and
// colour, the list's columns and the reminder's items.
void ComposeWindow::fillForm() {
    if (separator_) {
        const int64_t separator = rt::rtArtworkImage(-1, "compose_separator");
        if (separator) images_.push_back(separator);
        rt::rtGadgetSetState(separator_, separator);
    }
    rt::rtGadgetSetText(link_, GetMainTextEx(MainText::GoToProvider, "PROVIDER",
                                             program().settings.kessvoProviderName));
    rt::rtGadgetSetColor(link_, rt::kColorFront, kLinkColour);
    buildListColumns();

    for (const MainText text : {MainText::OneDay, MainText::TwoDays, MainText::ThreeDays,
                                MainText::FiveDays, MainText::SevenDays, MainText::TenDays})
        rt::rtGadgetAddItem(reminderBox_, -1, GetMainText(text));
    rt::rtGadgetSetState(reminderBox_, 2);
}

// The gadgets the window works with, by their names in the definition; 0 for one that is missing.
void ComposeWindow::takeGadgets(const std::map<std::string, int64_t>& gadgets) {
    const auto gadget = [&](const char* name) {
        const auto it = gadgets.find(name);
        return it == gadgets.end() ? int64_t(0) : it->second;
    };
    send_ = gadget(kComposeSend);
    create_ = gadget(kComposeCreate);
    add_ = gadget(kComposeAdd);
    invite_ = gadget(kComposeInvite);
    online_ = gadget(kComposeOnline);
    settings_ = gadget(kComposeSettings);
    reminderLabel_ = gadget(kComposeReminderLabel);
    separator_ = gadget(kComposeSeparator);
    toField_ = gadget(kComposeTo);
    reminderBox_ = gadget(kComposeReminder);
    ccField_ = gadget(kComposeCc);
    subjectField_ = gadget(kComposeSubject);
    toContacts_ = gadget(kComposeToContacts);
    ccContacts_ = gadget(kComposeCcContacts);
    list_ = gadget(kComposeAttachments);
    link_ = gadget(kComposeProviderLink);
}

// The list's columns: file name, size and the hidden full path.
void ComposeWindow::buildListColumns() {
    rt::rtGadgetRemoveColumn(list_, 0);
    const int listWidth = rt::rtGadgetBoxWidth(list_);
    rt::rtGadgetAddColumn(list_, 0, GetMainText(MainText::FileName),
                          fileNameColumnWidth(listWidth));
    rt::rtGadgetAddColumn(list_, 1, GetMainText(MainText::Size), sizeColumnWidth(listWidth));
    rt::rtGadgetAddColumn(list_, 2, "ID", 0);
    rt::rtListColumnHide(list_, 2, 1);
}

// The pre-fill record is a message handed over whole (the command line's body file, a reply):
// without a body there is none, and nothing of the record is used.
void ComposeWindow::applyPrefill() {
    const ComposePrefill& prefill = program().composePrefill;
    if (prefill.body.empty()) return;
    ClearEditorGadget(editor_, prefill.body, program().settings.signature);
    rt::rtGadgetSetText(toField_, prefill.recipients);
    rt::rtGadgetSetText(subjectField_, prefill.subject);
    std::vector<std::string> items;
    for (int i = 0; i < rt::rtGadgetItemCount(reminderBox_); ++i)
        items.push_back(rt::rtGadgetGetItemText(reminderBox_, i));
    if (const int index = reminderIndexForDays(items, prefill.reminderDays); index >= 0)
        rt::rtGadgetSetState(reminderBox_, index);
    ListRows rows(list_);
    AttachmentListAdder adder(rows, tell::notice);
    for (const std::string& path : prefillFiles(prefill.files)) adder.add(path);
}

void ComposeWindow::buildMenus() {
    menuBar_ = rt::rtMenuCreateBar(-1, window_);
    if (menuBar_) {
        rt::rtMenuAddTitle(menuBar_, "");
        addApplicationMenuItems(menuBar_);
    }
    popup_ = rt::rtMenuCreatePopup(-1);
    if (popup_)
        rt::rtMenuAddItem(popup_, kComposeMenuRemoveFile, GetMainText(MainText::RemoveFile));
}

bool ComposeWindow::build() {
    const rt::DialogNode* definition = ScaledDialogDefinition("compose");
    // Shown once the form is complete.
    if (definition)
        window_ = OpenScaledDialogAt(layout_, *definition, int(program().settings.composeLeft),
                                     int(program().settings.composeTop), rt::kWindowInvisible, 0);
    if (!window_) {
        KV_LOG(kLogCrit, kSource, 0, "The compose window can not be opened");
        closed_ = true;
        return false;
    }
    SetWindowBackground(window_, -1);
    layout_.window = window_;
    const std::string title =
        composeWindowTitle(program().customisation.ClientHeader, program().version, currentYear(),
                           program().settings.kessvoProviderName);
    rt::rtWindowSetTitle(window_, title.empty() ? std::string(kApplicationName) : title);
    createLogo();
    buildForm(*definition);
    if (!editor_.view) {
        // The window is of no use without its editor.
        tell::notice(GetMainText(MainText::ClientTitle),
                     GetMainText(MainText::MessageEditorNotStarted));
        release();
        return false;
    }
    rt::rtWindowHide(window_, 0);
    rt::rtWindowSizeLimits(window_,
                           ScaledLength(layout_, ScaledDialogNumber(*definition, "minwidth")),
                           ScaledLength(layout_, ScaledDialogNumber(*definition, "minheight")),
                           rt::kGuiKeep, rt::kGuiKeep);
    lastWidth_ = rt::rtWindowInnerWidth(window_);
    lastHeight_ = rt::rtWindowInnerHeight(window_);
    rt::rtWindowResize(window_, int(program().settings.composeLeft),
                       int(program().settings.composeTop), int(program().settings.composeWidth),
                       int(program().settings.composeHeight));
    if (program().customisation.DisableSMTP) DisableCanvasButton(send_, 1);
    applyPrefill();
    rt::rtDropEnable(list_, rt::kDropFiles);
    buildMenus();
    // Raised above the other windows once, without staying there. Nothing is handled in between:
    // what a user or a test did meanwhile waits for the window's loop.
    rt::rtWindowStayOnTop(window_, 1);
    rt::rtWindowStayOnTop(window_, 0);
    layOut();
    rt::rtGadgetFocus(toField_);
    // Named last: the window is found open (composeWindowHandle) once it is complete, as it was
    // before its loop ran: a step that read the form while the pre-fill was still going in would
    // read half of it.
    rt::rtGadgetSetName(toField_, kComposeTo);
    return true;
}

void ComposeWindow::bind(WindowLoop& loop) {
    loop.onClick(link_, [this] { onProviderLink(); })
        .onClick(settings_, [this] { onSettings(); })
        .onClick(invite_, [] { openPortalPage("phpInvite.php"); })
        .onClick(online_, [] { openPortalPage("phpMenu.php"); })
        .onClick(send_, [this] { onCreateOrSend(ComposeAction::Send); })
        .onClick(create_, [this] { onCreateOrSend(ComposeAction::Create); })
        .onClick(add_, [this] { onAddFiles(); })
        .onClick(toContacts_, [this] { onContacts(toContacts_, toField_); })
        .onClick(ccContacts_, [this] { onContacts(ccContacts_, ccField_); })
        .onEvent(list_, [this](int subType) { onListEvent(subType); })
        .onEvent(toField_, [this](int subType) { onRecipientChange(toField_, subType); })
        .onEvent(ccField_, [this](int subType) { onRecipientChange(ccField_, subType); })
        .onDrop(list_, [this] { onDrop(); })
        .onMenu(kComposeMenuRemoveFile, [this] { onRemoveFile(); })
        .onKey(kKeyTab, kComposeMenuTab, [this] { onTab(false); })
        .onKey(kKeyTab | rt::kShortcutShift, kComposeMenuBackTab, [this] { onTab(true); })
        // Control+Tab and Control+Shift+Tab, which leave a text of several lines (the editor)
        // where Tab would be typed, walk the same round; left to the toolkit, they would jump
        // along its own chain (from the editor straight to Send).
        .onKey(kKeyTab | rt::kShortcutControl, kComposeMenuTab, [this] { onTab(false); })
        .onKey(kKeyTab | rt::kShortcutControl | rt::kShortcutShift, kComposeMenuBackTab,
               [this] { onTab(true); })
        .onResize([this] { layOut(); })
        .onClose([this, &loop] {
            close();
            loop.end();
        })
        .withAppMenu([this] { onSettings(); })
        .withCanvasButtons();
}

void ComposeWindow::run() {
    WindowLoop loop(window_);
    bind(loop);
    loop.run();
    close();
}

// --- handlers ---

void ComposeWindow::onProviderLink() {
    const std::string& home = program().settings.kessvoProviderHP;
    frameServices().openWithSystem(home.empty() ? program().settings.kessvoServer : home);
}

void ComposeWindow::onSettings() {
    DisableWindowInput(window_, 1);
    openSettingsDialog(window_);
    DisableWindowInput(window_, 0);
}

void ComposeWindow::onCreateOrSend(ComposeAction action) {
    const CreateAndSendEntry entry = createAndSendEntry();
    if (!entry) {
        // Only a build without the creating part gets here.
        tell::notice(GetMainText(MainText::ClientTitle),
                     GetMainText(MainText::CreatingMessagesNotAvailable));
        return;
    }
    const ComposeForm form = readForm(formGadgets());
    ComposeWindowAccess access;
    access.window = window_;
    access.resetForm = [this] { resetForm(); };
    access.disableInput = [this](int disable) { DisableWindowInput(window_, disable); };
    // The events of the disabled window are let go while the work runs; a new size still lays
    // the form out.
    access.pumpEvents = [this] { layOut(); };
    // How the press ended matters no more: the loop goes on either way.
    entry(action, form, access);
}

void ComposeWindow::onAddFiles() {
    ListRows rows(list_);
    AttachmentListAdder adder(rows, tell::notice);
    std::string path = rt::rtAskOpenFile(GetMainText(MainText::AddFiles), "",
                                         GetMainText(MainText::AllFiles) + " (*.*)|*.*", 0, true);
    while (!path.empty()) {
        adder.add(path);
        path = rt::rtAskNextFile();
    }
}

void ComposeWindow::onContacts(int64_t button, int64_t field) {
    const int x = rt::rtWindowPosX(window_) + rt::rtGadgetPosX(button);
    const int y = rt::rtWindowPosY(window_) + rt::rtGadgetPosY(button);
    const std::string chosen = ShowContacts(x, y);
    if (!chosen.empty()) {
        const std::string text = rt::rtGadgetGetText(field);
        rt::rtGadgetSetText(field, text.empty() ? chosen : text + "; " + chosen);
    }
    // The dialog filled the list with its searches and may have deleted stored addresses.
    loadAddresses();
}

void ComposeWindow::onListEvent(int subType) {
    // A right click opens the menu at the pointer; Shift+F10 and the Menu key at the current row.
    if (subType == rt::kEventRightClick && rt::rtGadgetGetState(list_) != -1 && popup_)
        rt::rtMenuShowPopup(popup_, window_, list_);
    else if (subType == rt::kEventDeleteKey)
        onRemoveFile();
    else if (subType == rt::kEventLeftDoubleClick)
        onAddFiles();
}

void ComposeWindow::onRecipientChange(int64_t field, int subType) {
    if (subType != rt::kEventChange) return;
    FieldPort port(field);
    completeRecipient(port, field == toField_ ? toCompletion_ : ccCompletion_, program().contacts,
                      AddressBookFindEmail, true);
}

// The selected files leave the list (not the disk): asked for by the row's menu or by Delete,
// without a question, as adding a file back is as easy. The row that takes the place of the
// first one removed is selected, so that the keys go on from there.
void ComposeWindow::onRemoveFile() {
    // The selection is read before the first row goes: the toolkit selects a neighbour of each
    // row removed, and a walk that asked row by row removed that one too, down to the first.
    std::vector<int> chosen;
    for (int row = 0; row < rt::rtGadgetItemCount(list_); ++row)
        if (rt::rtGadgetGetItemState(list_, row)) chosen.push_back(row);
    for (auto row = chosen.rbegin(); row != chosen.rend(); ++row)
        rt::rtGadgetRemoveItem(list_, *row);
    const int first = chosen.empty() ? -1 : chosen.front();
    if (const int count = rt::rtGadgetItemCount(list_); first >= 0 && count > 0)
        rt::rtGadgetSetState(list_, std::min(first, count - 1));
}

void ComposeWindow::onDrop() {
    if (rt::rtDropKind() != rt::kDropFiles) return;
    std::vector<std::string> paths;
    const std::string text = rt::rtDropFiles();
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        paths.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    ListRows rows(list_);
    addDroppedPaths(rows, paths, tell::notice);
}

// One step of the Tab cycle from the gadget with the focus, over the stops that can take it; with
// none focused, the focus stays.
void ComposeWindow::onTab(bool backwards) {
    // The gadget of each stop, in the order of FocusStop.
    const int64_t stops[] = {toField_,    reminderBox_, ccField_, subjectField_, editor_.view,
                             toContacts_, ccContacts_,  list_,    send_,         create_,
                             add_,        invite_,      online_,  settings_,     link_};
    static_assert(std::size(stops) == size_t(FocusStop::Other));
    const int64_t focused = rt::rtGadgetFocused(window_);
    FocusStop from = FocusStop::Other;
    for (size_t i = 0; i < std::size(stops); ++i)
        if (focused > 0 && stops[i] == focused) from = FocusStop(i);
    if (from == FocusStop::Other) return;
    for (FocusStop to = nextFocusStop(from, backwards); to != from;
         to = nextFocusStop(to, backwards)) {
        const int64_t gadget = stops[size_t(to)];
        if (gadget != 0 && !rt::rtGadgetIsDisabled(gadget) && !rt::rtGadgetIsHidden(gadget)) {
            rt::rtGadgetFocus(gadget);
            return;
        }
    }
}

void ComposeWindow::resetForm() {
    rt::rtGadgetSetText(toField_, "");
    rt::rtGadgetSetText(ccField_, "");
    rt::rtGadgetSetText(subjectField_, "");
    toCompletion_ = {};
    ccCompletion_ = {};
    ClearEditorGadget(editor_, "", program().settings.signature);
    rt::rtGadgetSetState(reminderBox_, 2);
    rt::rtGadgetClearItems(list_);
    rt::rtGadgetFocus(toField_);
}

// Keeps the place and size of a window closed in its normal state for the next one.
void ComposeWindow::close() {
    if (closed_) return;
    closed_ = true;
    if (rt::rtWindowIsValid(window_) && rt::rtWindowGetState(window_) == rt::kWindowNormal) {
        program().settings.composeLeft = rt::rtWindowPosX(window_);
        program().settings.composeTop = rt::rtWindowPosY(window_);
        program().settings.composeWidth = rt::rtWindowInnerWidth(window_);
        program().settings.composeHeight = rt::rtWindowInnerHeight(window_);
        // Saving encrypts the stored secrets through the library. The place holds for this run
        // either way; a file that could not take it is told, or the next start opens the window
        // at the old place without the user knowing why.
        if (kessvoBound())
            if (const int code = SaveSettings(); code != 0) tell::failure(code);
    }
    CloseClientDatabase();
    release();
}

// The window and what belongs to it, without keeping its place: also for a window that could
// not be finished.
void ComposeWindow::release() {
    closed_ = true;
    if (popup_) rt::rtMenuFree(popup_);
    popup_ = 0;
    if (rt::rtWindowIsValid(window_)) rt::rtWindowClose(window_);
    RemoveCanvasButton(window_);
    for (int64_t image : images_) rt::rtImageFree(image);
    images_.clear();
}

}  // namespace

int kessvoCompose() {
    if (!rt::rtGuiAvailable()) {
        tell::failure(kTextNoDisplay);
        return 1;
    }
    if (InitClientDatabase() != 1)
        KV_LOG(kLogWarn, kSource, 0, "The contacts database is not open; no completion");
    loadAddresses();
    checkConnection();
    {
        ComposeWindow window;
        if (!window.build()) return 1;
        window.run();
    }
    // The automatic update check, once the window is gone (it may start an installer and end
    // the program).
    CheckForUpdate(0);
    return 0;
}

int64_t composeWindowHandle() {
    const int64_t window = rt::rtGadgetWindow(rt::rtGadgetByName(kComposeTo));
    return window > 0 ? window : 0;
}

ComposeForm readComposeForm() {
    if (composeWindowHandle() == 0) return {};
    return readForm({rt::rtGadgetByName(kComposeTo), rt::rtGadgetByName(kComposeCc),
                     rt::rtGadgetByName(kComposeSubject), rt::rtGadgetByName(kComposeReminder),
                     rt::rtGadgetByName(kComposeAttachments), rt::rtGadgetByName(kComposeEditor)});
}

}  // namespace kv::client

#include "client/compose/compose_window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_config.h"
#include "client/app/customisation.h"
#include "client/app/frame_misc.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/session_prologue.h"
#include "client/app/settings.h"
#include "client/app/update_check.h"
#include "client/app/windows_module.h"
#include "client/compose/compose_editor.h"
#include "client/compose/compose_logic.h"
#include "client/toolkit/canvas_buttons.h"
#include "client/toolkit/contacts_db.h"
#include "client/toolkit/contacts_dialog.h"
#include "client/toolkit/scaled_gadgets.h"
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
constexpr int kLoopWaitMs = 200;
constexpr int kMinimumButtonWidth = 82;
constexpr int kTextField = 1;                 // right-aligned labels
constexpr uint32_t kLinkColour = 0x00C80000;  // blue 200 (0xBBGGRR)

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

void noticeBox(const std::string& title, const std::string& text) {
    frameMsgBoxOk(title, text);
}

struct Gadget {
    ComposeGadget role;
    int64_t handle;
};

struct ComposeWindow {
    int64_t window = 0;
    int64_t logo = 0;
    int64_t send = 0, create = 0, add = 0, invite = 0, online = 0, settings = 0;
    int64_t reminderLabel = 0, separator = 0;
    int64_t toField = 0, ccField = 0, subjectField = 0, reminderBox = 0;
    int64_t toContacts = 0, ccContacts = 0;
    int64_t list = 0, link = 0;
    int64_t popup = 0, menuBar = 0;
    EditorGadget editor;
    int lastWidth = 0, lastHeight = 0;
    CompletionState toCompletion, ccCompletion;
    std::vector<int64_t> images;  // freed with the window
};

ComposeWindow* openWindow = nullptr;

// Completion reads the program's contact list, which also takes the recipients of every
// container this window creates, so they complete at once.
void loadAddresses() {
    LoadMailaddressesFromDatabase(contactList);
}

// Fetches the provider's check page through a throw-away session; an empty answer tells the user
// and opens the settings before the window appears. A session the library cannot make is
// reported with the library's code, as every other failed session is.
void checkConnection() {
    const std::string& server = clientSettings.kessvoServer;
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
        frameServices().ShowMessageBox(code, "", "", "");
        return;
    }
    applySessionProxy(session, server);
    const std::string url =
        server + (server.ends_with("/") ? "" : "/") + std::string("connCheck.html");
    const std::string answer = kessvoGetURLStr(session, url);
    kessvoFunctions.kessvoFreeSession(session);
    if (!answer.empty()) return;
    frameServices().ShowMessageBox(-1, GetMainText(MainText::NoInternetConnection), "", "");
    openSettingsDialog(-1);
}

int64_t named(int64_t gadget, const char* name) {
    if (gadget) rt::rtGadgetSetName(gadget, name);
    return gadget;
}

// The customisation logo at the top right, shrunk to 48 pixels high and laid on white. A file
// that is missing or no image leaves the window without one.
void createLogo(ComposeWindow& w) {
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
    const int64_t logo = LogoOnWhite(loaded, int(std::lround(48 * sharedLayout.scale)));
    if (!logo) return;
    const int width = rt::rtImagePixelWidth(logo);
    w.images.push_back(logo);
    w.logo = named(rt::rtGadgetCreateImagePlain(-1, 740 - width, 6, 150, 50, logo), kComposeLogo);
}

// The toolbar's and the contacts buttons' blue: red 24, green 116, blue 205.
constexpr uint32_t kButtonBlue = 0xFFCD7418u;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

struct ToolbarButton {
    MainText text, tooltip;
    const char* icon;
    const char* name;
};

constexpr ToolbarButton kToolbar[] = {
    {MainText::Send, MainText::SendTooltip, "compose_send_light", kComposeSend},
    {MainText::CreateKvc, MainText::CreateKvcTooltip, "button_save_light", kComposeCreate},
    {MainText::Add, MainText::AddFiles, "button_attachment_light", kComposeAdd},
    {MainText::Invite, MainText::InviteUser, "button_contacts_light", kComposeInvite},
    {MainText::Online, MainText::OpenWebPortal, "compose_online_light", kComposeOnline},
    {MainText::Settings, MainText::EditSettings, "button_settings_light", kComposeSettings},
};

int64_t canvasButton(const ComposeWindow& w, const std::string& text, int x, int y,
                     const char* icon, MainText tooltip, const char* name) {
    const int64_t image = rt::rtArtworkImage(-1, icon, getScreenScale() > 1.5f ? 2 : 1);
    const int64_t button = CreateCanvasButton(-1, w.window, text, x, y, image);
    rt::rtGadgetSetToolTip(button, GetMainText(tooltip));
    return named(button, name);
}

// The six toolbar buttons, equally wide: the widest caption with room around it, at least 82.
void buildToolbar(ComposeWindow& w) {
    const std::string font =
        clientSettings.fontName.empty() ? std::string("Sans") : clientSettings.fontName;
    const int64_t size = clientSettings.fontSize > 0 ? std::lround(clientSettings.fontSize) : 13;
    SetCanvasButtonStyle(font, size, 0, kOpaqueWhite, -150, 1);
    std::string captions;
    for (const ToolbarButton& button : kToolbar)
        captions += (captions.empty() ? "" : "|") + GetMainText(button.text);
    const int bw = std::max(kMinimumButtonWidth, MaxTextWidth(captions) + 4);
    DrawRoundedPanel(bw, 55, kOpaqueWhite, kButtonBlue, kButtonBlue, kButtonBlue, kButtonBlue, 4.0f,
                     0, 1);
    int64_t* gadgets[] = {&w.send, &w.create, &w.add, &w.invite, &w.online, &w.settings};
    for (size_t i = 0; i < std::size(kToolbar); ++i)
        *gadgets[i] = canvasButton(w, GetMainText(kToolbar[i].text), 7 + int(i) * bw, 5,
                                   kToolbar[i].icon, kToolbar[i].tooltip, kToolbar[i].name);
}

std::vector<Gadget> movingGadgets(const ComposeWindow& w) {
    std::vector<Gadget> gadgets = {
        {ComposeGadget::ToField, w.toField},
        {ComposeGadget::CcField, w.ccField},
        {ComposeGadget::ToContacts, w.toContacts},
        {ComposeGadget::CcContacts, w.ccContacts},
        {ComposeGadget::SubjectField, w.subjectField},
        {ComposeGadget::ReminderLabel, w.reminderLabel},
        {ComposeGadget::ReminderBox, w.reminderBox},
        {ComposeGadget::AttachmentList, w.list},
        {ComposeGadget::Editor, w.editor.view},
        {ComposeGadget::ProviderLink, w.link},
        {ComposeGadget::Separator, w.separator},
    };
    if (w.logo) gadgets.push_back({ComposeGadget::Logo, w.logo});
    return gadgets;
}

void setListColumns(const ComposeWindow& w) {
    const int width = rt::rtGadgetBoxWidth(w.list);
    rt::rtGadgetSetCellAttribute(w.list, -1, rt::kListColumnWidth, fileNameColumnWidth(width), 0);
    rt::rtGadgetSetCellAttribute(w.list, -1, rt::kListColumnWidth, sizeColumnWidth(width), 1);
}

// Moves and stretches the form by the change of the inner size since the last layout.
void layOut(ComposeWindow& w) {
    const int width = rt::rtWindowInnerWidth(w.window);
    const int height = rt::rtWindowInnerHeight(w.window);
    const int dw = width - w.lastWidth;
    const int dh = height - w.lastHeight;
    if (dw != 0 || dh != 0) {
        for (const Gadget& gadget : movingGadgets(w)) {
            if (!gadget.handle) continue;
            const GadgetBox box{rt::rtGadgetPosX(gadget.handle), rt::rtGadgetPosY(gadget.handle),
                                rt::rtGadgetBoxWidth(gadget.handle),
                                rt::rtGadgetBoxHeight(gadget.handle)};
            const GadgetBox moved = relayoutGadget(gadget.role, box, dw, dh);
            if (moved != box)
                rt::rtGadgetResize(gadget.handle, moved.x, moved.y, moved.width, moved.height);
        }
        setListColumns(w);
    }
    w.lastWidth = width;
    w.lastHeight = height;
}

void buildForm(ComposeWindow& w) {
    buildToolbar(w);

    ScaledTextGadget(sharedLayout, 7, 80, 120, 25, GetMainText(MainText::Recipient), kTextField);
    ScaledTextGadget(sharedLayout, 7, 110, 120, 25, GetMainText(MainText::Cc), kTextField);
    ScaledTextGadget(sharedLayout, 7, 140, 120, 25, GetMainText(MainText::ComposeSubject),
                     kTextField);
    w.reminderLabel = ScaledTextGadget(sharedLayout, 497, 80, 110, 25,
                                       GetMainText(MainText::Reminder), kTextField);
    const int64_t separator = rt::rtArtworkImage(-1, "compose_separator");
    if (separator) w.images.push_back(separator);
    w.separator = ScaledImageGadget(sharedLayout, 120, 170, 500, 20, separator, 0);
    w.toField = named(ScaledStringGadget(sharedLayout, 137, 80, 330, 25, "", 0), kComposeTo);
    w.reminderBox =
        named(ScaledComboBoxGadget(sharedLayout, 617, 80, 120, 27, 0), kComposeReminder);
    w.ccField = named(ScaledStringGadget(sharedLayout, 137, 110, 330, 25, "", 0), kComposeCc);
    w.subjectField =
        named(ScaledStringGadget(sharedLayout, 137, 140, 600, 25, "", 0), kComposeSubject);

    DrawRoundedPanel(30, 30, kOpaqueWhite, kButtonBlue, kButtonBlue, kButtonBlue, kButtonBlue, 4.0f,
                     0, 1);
    w.toContacts = canvasButton(w, "", 467, 77, "compose_contacts", MainText::ManageContacts,
                                kComposeToContacts);
    w.ccContacts = canvasButton(w, "", 467, 107, "compose_contacts", MainText::ManageContacts,
                                kComposeCcContacts);

    ScaledTextGadget(sharedLayout, 7, 190, 120, 25, GetMainText(MainText::ComposeAttachments),
                     kTextField);
    ScaledTextGadget(sharedLayout, 7, 295, 120, 25, GetMainText(MainText::ComposeMessage),
                     kTextField);
    w.list = named(ScaledListIconGadget(sharedLayout, 137, 190, 600, 95, "", 100, 0),
                   kComposeAttachments);
    if (GenerateEditorGadget(w.editor, 137, 295, 600, 170, "", clientSettings.signature))
        rt::rtGadgetSetName(w.editor.view, kComposeEditor);
    w.link = named(ScaledHyperLinkGadget(sharedLayout, 337, 475, 480, 28,
                                         GetMainTextEx(MainText::GoToProvider, "PROVIDER",
                                                       clientSettings.kessvoProviderName),
                                         kLinkColour, 0),
                   kComposeProviderLink);
    rt::rtGadgetSetColor(w.link, rt::kColorFront, kLinkColour);

    // The list's columns: file name, size and the hidden full path.
    rt::rtGadgetRemoveColumn(w.list, 0);
    const int listWidth = rt::rtGadgetBoxWidth(w.list);
    rt::rtGadgetAddColumn(w.list, 0, GetMainText(MainText::FileName),
                          fileNameColumnWidth(listWidth));
    rt::rtGadgetAddColumn(w.list, 1, GetMainText(MainText::Size), sizeColumnWidth(listWidth));
    rt::rtGadgetAddColumn(w.list, 2, "ID", 0);
    rt::rtListColumnHide(w.list, 2, 1);

    for (const MainText text : {MainText::OneDay, MainText::TwoDays, MainText::ThreeDays,
                                MainText::FiveDays, MainText::SevenDays, MainText::TenDays})
        rt::rtGadgetAddItem(w.reminderBox, -1, GetMainText(text));
    rt::rtGadgetSetState(w.reminderBox, 2);
    rt::rtGadgetSetToolTip(w.reminderBox, GetMainText(MainText::ReminderExplained));
}

// Each field of the pre-fill record on its own: a reply without a body still keeps its
// recipients, subject and files.
void applyPrefill(ComposeWindow& w) {
    const ComposePrefill& prefill = composePrefill;
    if (!prefill.body.empty()) ClearEditorGadget(w.editor, prefill.body, clientSettings.signature);
    if (!prefill.recipients.empty()) rt::rtGadgetSetText(w.toField, prefill.recipients);
    if (!prefill.subject.empty()) rt::rtGadgetSetText(w.subjectField, prefill.subject);
    std::vector<std::string> items;
    for (int i = 0; i < rt::rtGadgetItemCount(w.reminderBox); ++i)
        items.push_back(rt::rtGadgetGetItemText(w.reminderBox, i));
    if (const int index = reminderIndexForDays(items, prefill.reminderDays); index >= 0)
        rt::rtGadgetSetState(w.reminderBox, index);
    ListRows rows(w.list);
    AttachmentListAdder adder(rows, noticeBox);
    for (const std::string& path : prefillFiles(prefill.files)) adder.add(path);
}

void buildMenus(ComposeWindow& w) {
    w.menuBar = rt::rtMenuCreateBar(-1, w.window);
    if (w.menuBar) {
        rt::rtMenuAddTitle(w.menuBar, "");
        rt::rtMenuAddItem(w.menuBar, rt::kMenuAbout, "About App");
        rt::rtMenuAddItem(w.menuBar, rt::kMenuPreferences, " Preferences");
    }
    w.popup = rt::rtMenuCreatePopup(-1);
    if (w.popup)
        rt::rtMenuAddItem(w.popup, kComposeMenuRemoveFile, GetMainText(MainText::RemoveFile));
}

int currentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// --- event handling ---

void addFromChooser(ComposeWindow& w) {
    ListRows rows(w.list);
    AttachmentListAdder adder(rows, noticeBox);
    std::string path = rt::rtAskOpenFile(GetMainText(MainText::AddFiles), "",
                                         GetMainText(MainText::AllFiles) + " (*.*)|*.*", 0, true);
    while (!path.empty()) {
        adder.add(path);
        path = rt::rtAskNextFile();
    }
}

void addDropped(ComposeWindow& w) {
    std::vector<std::string> paths;
    const std::string text = rt::rtDropFiles();
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        paths.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    ListRows rows(w.list);
    addDroppedPaths(rows, paths, noticeBox);
}

void contactsInto(ComposeWindow& w, int64_t button, int64_t field) {
    const int x = rt::rtWindowPosX(w.window) + rt::rtGadgetPosX(button);
    const int y = rt::rtWindowPosY(w.window) + rt::rtGadgetPosY(button);
    const std::string chosen = ShowContacts(x, y);
    if (!chosen.empty()) {
        const std::string text = rt::rtGadgetGetText(field);
        rt::rtGadgetSetText(field, text.empty() ? chosen : text + "; " + chosen);
    }
    // The dialog filled the list with its searches and may have deleted stored addresses.
    loadAddresses();
}

void openSettings(ComposeWindow& w) {
    DisableWindowInput(w.window, 1);
    openSettingsDialog(w.window);
    DisableWindowInput(w.window, 0);
}

void openPortalPage(const std::string& page) {
    if (frameServices().CheckProgramPassword() == 1) OpenPortal(page);
}

FocusStop focusStopOf(const ComposeWindow& w, int64_t gadget) {
    if (gadget <= 0) return FocusStop::Other;
    if (gadget == w.toField) return FocusStop::ToField;
    if (gadget == w.reminderBox) return FocusStop::ReminderBox;
    if (gadget == w.ccField) return FocusStop::CcField;
    if (gadget == w.subjectField) return FocusStop::SubjectField;
    if (gadget == w.editor.view) return FocusStop::Editor;
    return FocusStop::Other;
}

void focusNext(ComposeWindow& w) {
    switch (nextFocusStop(focusStopOf(w, rt::rtGadgetFocused(w.window)))) {
        case FocusStop::ToField:
            rt::rtGadgetFocus(w.toField);
            break;
        case FocusStop::ReminderBox:
            rt::rtGadgetFocus(w.reminderBox);
            break;
        case FocusStop::CcField:
            rt::rtGadgetFocus(w.ccField);
            break;
        case FocusStop::SubjectField:
            rt::rtGadgetFocus(w.subjectField);
            break;
        case FocusStop::Editor:
            rt::rtGadgetFocus(w.editor.view);
            break;
        case FocusStop::Other:
            break;
    }
}

void resetForm(ComposeWindow& w) {
    rt::rtGadgetSetText(w.toField, "");
    rt::rtGadgetSetText(w.ccField, "");
    rt::rtGadgetSetText(w.subjectField, "");
    w.toCompletion = {};
    w.ccCompletion = {};
    ClearEditorGadget(w.editor, "", clientSettings.signature);
    rt::rtGadgetSetState(w.reminderBox, 2);
    rt::rtGadgetClearItems(w.list);
    rt::rtGadgetFocus(w.toField);
}

ComposeForm readForm(ComposeWindow& w) {
    ComposeForm form;
    form.to = rt::rtGadgetGetText(w.toField);
    form.cc = rt::rtGadgetGetText(w.ccField);
    form.subject = rt::rtGadgetGetText(w.subjectField);
    form.reminderIndex = int(rt::rtGadgetGetState(w.reminderBox));
    form.reminderDays = reminderDaysForIndex(form.reminderIndex);
    for (int row = 0; row < rt::rtGadgetItemCount(w.list); ++row)
        form.attachments.push_back(rt::rtGadgetGetCellText(w.list, row, 2));
    form.bodyHtml = GetEditorHtml(w.editor, &form.bodyRead);
    return form;
}

ComposeOutcome createOrSend(ComposeWindow& w, ComposeAction action) {
    const CreateAndSendEntry entry = createAndSendEntry();
    if (!entry) {
        frameMsgBoxOk(GetMainText(MainText::ClientTitle),
                      "Creating messages is not available in this build.");
        return ComposeOutcome::Continued;
    }
    const ComposeForm form = readForm(w);
    ComposeWindowAccess access;
    access.window = w.window;
    access.resetForm = [&w] { resetForm(w); };
    access.disableInput = [&w](int disable) { DisableWindowInput(w.window, disable); };
    // While the work runs the window takes no input; what the toolkit has pending is handled,
    // a new size lays the form out, and the events of the disabled window are let go.
    access.pumpEvents = [&w] {
        for (int type = rt::rtEventPoll(); type != rt::kEventNone; type = rt::rtEventPoll())
            if (type == rt::kEventSizeWindow && rt::rtEventWindow() == w.window) layOut(w);
    };
    return entry(action, form, access);
}

// A left click: the first gadget of the window's order that matches. False when the handler of
// Create or Send stopped early.
bool leftClick(ComposeWindow& w, int64_t gadget) {
    if (gadget == w.link) {
        const std::string& home = clientSettings.kessvoProviderHP;
        frameServices().openWithSystem(home.empty() ? clientSettings.kessvoServer : home);
    } else if (gadget == w.settings) {
        openSettings(w);
    } else if (gadget == w.invite) {
        openPortalPage("phpInvite.php");
    } else if (gadget == w.online) {
        openPortalPage("phpMenu.php");
    } else if (gadget == w.send || gadget == w.create) {
        const ComposeAction action = gadget == w.send ? ComposeAction::Send : ComposeAction::Create;
        return createOrSend(w, action) == ComposeOutcome::Continued;
    } else if (gadget == w.add) {
        addFromChooser(w);
    } else if (gadget == w.toContacts) {
        contactsInto(w, w.toContacts, w.toField);
    } else if (gadget == w.ccContacts) {
        contactsInto(w, w.ccContacts, w.ccField);
    }
    return true;
}

void gadgetEvent(ComposeWindow& w, int64_t gadget, int subType) {
    if (subType == rt::kEventRightClick && gadget == w.list && rt::rtGadgetGetState(w.list) != -1 &&
        w.popup) {
        rt::rtMenuShowPopup(w.popup, w.window);
    } else if (subType == rt::kEventLeftDoubleClick && gadget == w.list) {
        addFromChooser(w);
    } else if (subType == rt::kEventChange && (gadget == w.toField || gadget == w.ccField)) {
        FieldPort field(gadget);
        completeRecipient(field, gadget == w.toField ? w.toCompletion : w.ccCompletion, contactList,
                          AddressBookFindEmail, true);
    }
}

// The system asked the program to open a file: a new instance opens it, this window steps aside.
void openFileElsewhere(ComposeWindow& w, const std::string& path) {
    KV_LOG(kLogVerb, kSource, 0, "Received open-file event for file '" + path + "'");
    rt::rtWindowSetState(w.window, rt::kWindowMinimize);
    const std::string self = rt::executablePath();
    if (!self.empty()) rt::startDetached({self, path}, "");
}

void closeWindow(ComposeWindow& w) {
    if (rt::rtWindowGetState(w.window) == rt::kWindowNormal) {
        clientSettings.composeLeft = rt::rtWindowPosX(w.window);
        clientSettings.composeTop = rt::rtWindowPosY(w.window);
        clientSettings.composeWidth = rt::rtWindowInnerWidth(w.window);
        clientSettings.composeHeight = rt::rtWindowInnerHeight(w.window);
        // Saving encrypts the stored secrets through the library.
        if (kessvoBound()) SaveSettings();
    }
    CloseClientDatabase();
    if (w.popup) rt::rtMenuFree(w.popup);
    rt::rtWindowClose(w.window);
    RemoveCanvasButton(w.window);
    for (int64_t image : w.images) rt::rtImageFree(image);
    w.images.clear();
}

void runLoop(ComposeWindow& w) {
    for (;;) {
        const int type = rt::rtEventWaitTimeout(kLoopWaitMs);
        const int64_t eventWindow = rt::rtEventWindow();
        bool closing = type == rt::kEventCloseWindow && eventWindow == w.window;
        bool goOn = true;
        if (type == rt::kEventGadget) {
            const int64_t gadget = rt::rtEventObject();
            const int subType = rt::rtEventSubType();
            if (subType == rt::kEventLeftClick) goOn = leftClick(w, gadget);
            if (goOn) gadgetEvent(w, gadget, subType);
        } else if (type == rt::kEventMenu) {
            switch (rt::rtEventMenuId()) {
                case kComposeMenuRemoveFile:
                    if (const int64_t row = rt::rtGadgetGetState(w.list); row >= 0)
                        rt::rtGadgetRemoveItem(w.list, int(row));
                    break;
                case rt::kMenuQuit:
                    closing = true;
                    break;
                case rt::kMenuAbout:
                    ShowAbout();
                    break;
                case rt::kMenuPreferences:
                    openSettings(w);
                    break;
                case kComposeMenuTab:
                    focusNext(w);
                    break;
                default:
                    break;
            }
        } else if (type == rt::kEventGadgetDrop && rt::rtEventObject() == w.list &&
                   rt::rtDropKind() == rt::kDropFiles) {
            addDropped(w);
        } else if (type == rt::kEventSizeWindow && eventWindow == w.window) {
            layOut(w);
        }
        if (goOn) {
            HandleCanvasButtons(w.window);
            if (const std::string path = TakeOpenFileEventPath(); !path.empty())
                openFileElsewhere(w, path);
            rt::rtSleepMs(1);
        }
        if (closing) {
            closeWindow(w);
            return;
        }
    }
}

}  // namespace

int kessvoCompose() {
    if (!rt::rtGuiAvailable()) {
        frameServices().ShowMessageBox(kTextNoDisplay, "", "", "");
        return 1;
    }
    ComposeWindow w;
    if (InitClientDatabase() != 1)
        KV_LOG(kLogWarn, kSource, 0, "The contacts database is not open; no completion");
    loadAddresses();
    checkConnection();

    w.window = OpenScaledWindow(sharedLayout, int(clientSettings.composeLeft),
                                int(clientSettings.composeTop), 750, 500, kApplicationName,
                                rt::kWindowInvisible | rt::kWindowSizeGadget |
                                    rt::kWindowSystemMenu | rt::kWindowTitleBar |
                                    rt::kWindowMaximizeGadget | rt::kWindowMinimizeGadget,
                                0);
    if (!w.window) {
        KV_LOG(kLogCrit, kSource, 0, "The compose window can not be opened");
        return 1;
    }
    SetWindowBackground(w.window, -1);
    sharedLayout.window = w.window;
    createLogo(w);
    buildForm(w);
    if (!w.editor.view) {
        frameMsgBoxOk(GetMainText(MainText::ClientTitle), "The message editor can not be started.");
        rt::rtWindowClose(w.window);
        return 1;
    }
    rt::rtWindowHide(w.window, 0);
    rt::rtWindowSizeLimits(w.window, ScaledLength(sharedLayout, 750),
                           ScaledLength(sharedLayout, 500), rt::kGuiKeep, rt::kGuiKeep);
    w.lastWidth = rt::rtWindowInnerWidth(w.window);
    w.lastHeight = rt::rtWindowInnerHeight(w.window);
    rt::rtWindowResize(w.window, int(clientSettings.composeLeft), int(clientSettings.composeTop),
                       int(clientSettings.composeWidth), int(clientSettings.composeHeight));
    if (customisationPreferences.DisableSMTP) DisableCanvasButton(w.send, 1);
    applyPrefill(w);
    rt::rtDropEnable(w.list, rt::kDropFiles);
    buildMenus(w);
    const std::string title =
        composeWindowTitle(customisationPreferences.ClientHeader, programVersion, currentYear(),
                           clientSettings.kessvoProviderName);
    rt::rtWindowSetTitle(w.window, title.empty() ? std::string(kApplicationName) : title);
    rt::rtWindowStayOnTop(w.window, 1);
    rt::rtSleepMs(100);
    rt::rtWindowStayOnTop(w.window, 0);
    layOut(w);
    rt::rtGadgetFocus(w.toField);
    rt::rtShortcutAdd(w.window, 9, kComposeMenuTab);

    openWindow = &w;
    runLoop(w);
    openWindow = nullptr;
    // The automatic update check, once the window is gone (it may start an installer and end
    // the program).
    CheckForUpdate(0);
    return 0;
}

int64_t composeWindowHandle() {
    return openWindow ? openWindow->window : 0;
}

ComposeForm readComposeForm() {
    return openWindow ? readForm(*openWindow) : ComposeForm{};
}

}  // namespace kv::client

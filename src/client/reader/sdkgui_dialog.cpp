/*
 * Opens one window of a filled-in XML definition over the active window and reaches its controls
 * by name. The constructor parses the definition first, so a parse error leaves the active window
 * untouched; then it holds that window's input, and only then opens its own. A dialog_ of 0 marks
 * a failed opening, and a previous_ of -1 means that no window waits for its input; the lookups
 * and the destructor go by these two.
 */
#include "client/reader/sdkgui_dialog.h"

#include "client/reader/identity_dialog.h"
#include "client/reader/identity_info.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/logger.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/windows.h"

namespace kv::client {

SdkGuiDialog::SdkGuiDialog(const std::string& windowName, const std::vector<std::string>& values) {
    rt::DialogDocument document;
    std::string message;
    int line = 0;
    const std::string xml = fillDialogDefinition(rt::rtDialogDefinition("sdkGui"), values);
    if (!rt::rtDialogParse(xml, &document, &message, &line)) {
        LogMessage(kLogCrit,
                   "sdkGUI XML error: " + message + " (Line: " + std::to_string(line) + ")");
        return;
    }
    dialog_ = rt::rtDialogCreate();
    previous_ = rt::rtWindowActive();
    // A window that is no longer valid counts as none: previous_ becomes -1 and the dialog opens
    // with parent 0.
    if (previous_ != -1 && rt::rtWindowIsValid(previous_)) {
        DisableWindowInput(previous_, 1);
        rt::rtWindowStayOnTop(previous_, 0);
    } else {
        previous_ = -1;
    }
    window_ = rt::rtDialogOpen(dialog_, document, windowName, previous_ == -1 ? 0 : previous_);
    if (window_ == 0) {
        LogMessage(kLogCrit, "Can not open XML sdkGUI dialog: " + rt::rtDialogError(dialog_));
        rt::rtDialogFree(dialog_);
        dialog_ = 0;
        if (previous_ != -1) DisableWindowInput(previous_, 0);
        previous_ = -1;
    }
}

SdkGuiDialog::~SdkGuiDialog() {
    if (dialog_) rt::rtDialogFree(dialog_);
    // The earlier window may have been closed while the dialog was open, hence the second validity
    // check.
    if (previous_ != -1 && rt::rtWindowIsValid(previous_)) {
        DisableWindowInput(previous_, 0);
        rt::rtWindowActivate(previous_);
    }
}

int64_t SdkGuiDialog::gadget(const std::string& name) const {
    return dialog_ ? rt::rtDialogGadget(dialog_, name) : 0;
}

void SdkGuiDialog::setColours(const std::string& name, uint32_t front, uint32_t back) const {
    const int64_t g = gadget(name);
    if (!g) return;
    rt::rtGadgetSetColor(g, rt::kColorFront, front);
    rt::rtGadgetSetColor(g, rt::kColorBack, back);
}

void SdkGuiDialog::setPicture(const std::string& name, const std::string& artworkName) const {
    const int64_t image = imageOnBackground(artworkName, 0xFFFFFF);
    if (!image) return;
    // Adding 0.5 before the cut to int rounds to the nearest pixel: 33 pixels at a scale of 1.5
    // give 49.5 and so 50.
    const float scale = GetDisplayScale();
    rt::rtImageResize(image, int(rt::rtImagePixelWidth(image) * scale + 0.5f),
                      int(rt::rtImagePixelHeight(image) * scale + 0.5f));
    rt::rtGadgetSetState(gadget(name), image);
    rt::rtImageFree(image);
}

void SdkGuiDialog::refresh() const {
    if (dialog_) rt::rtDialogRefresh(dialog_);
}

}  // namespace kv::client

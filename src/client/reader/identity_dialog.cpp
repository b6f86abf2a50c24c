/*
 * Turns an identity record into a filled, coloured modal window and holds the caller until the
 * user closes it. The short values go in while the dialog is built from its definition; the key,
 * the colours, the picture and the title are set on the gadgets afterwards, and only then does the
 * event loop run. Callers that hold JSON text come in through a wrapper that parses it first.
 */
#include "client/reader/identity_dialog.h"

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/reader/sdkgui_dialog.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/logger.h"
#include "platform/gui/artwork.h"
#include "platform/gui/events.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

constexpr int64_t kEscapeItem = 998;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kDarkGrey = 0x222222;
constexpr uint32_t kBandBlue = 0xCD7418;  // red 24, green 116, blue 205

}  // namespace

std::string authenticationInfoUrl() {
    // The page is written in German and English; every other language reads the English one.
    const char* language = GetMainText(MainText::LanguageCode) == "DE" ? "DE" : "EN";
    return std::string("http://") + kProductSiteHost +
           "/index.php?PageID=Authentication&lg=" + language;
}

// The loaded artwork is only an intermediate and is freed here; the composed image is handed back
// unfreed, so releasing it falls to the caller.
int64_t imageOnBackground(const std::string& artworkName, uint32_t colour) {
    const int64_t source = rt::rtArtworkImage(-1, artworkName);
    if (!source) return 0;
    const int64_t target = ImageOnColour(source, colour);
    rt::rtImageFree(source);
    return target;
}

int showIdentityDialog(const IdentityInfo* identity, int64_t /*parentWindow*/) {
    if (!identity) return 64;
    SdkGuiDialog dialog("identity", identityValueTable(*identity));
    const int64_t window = dialog.window();
    if (!window) return 0;

    const int64_t keyFont = rt::rtFontLoad(-1, "Courier New", 8);
    const int64_t key = dialog.gadget("strKey");
    if (keyFont) rt::rtGadgetSetFont(key, keyFont);
    // The key is not one of the placeholder values, so it goes into its gadget here and escapes
    // their cut to 200 characters.
    rt::rtGadgetSetText(key, formatKeyHex(identity->PublicKey, logTag(12)));

    rt::rtWindowSetColor(window, kWhite);
    for (const char* header : {"txtHeader1", "txtHeader2", "txtHeader3"})
        dialog.setColours(header, kWhite, kBandBlue);
    for (const char* row :
         {"txtOwnerName", "strOwnerName", "txtOwnerOrg", "strOwnerOrg", "txtOwnerType",
          "strOwnerType", "txtLevel", "strLevel", "txtVAT", "strVAT", "txtIssuerName",
          "strIssuerName", "txtKeyType", "strKeyType", "txtKeyDate", "strKeyDate", "strKey"})
        dialog.setColours(row, kDarkGrey, kWhite);
    dialog.setPicture("imgType", identityImageName(*identity));
    rt::rtWindowSetTitle(window, sdkGui_Text(SdkGuiText::IdentityTitle));
    rt::rtWindowStayOnTop(window, 1);
    dialog.refresh();

    const int64_t info = dialog.gadget("btnInfo");
    const int64_t close = dialog.gadget("btnClose");
    rt::rtGadgetFocus(close);
    // Close, Escape and the close box end it; the information button opens the page and stays.
    WindowLoop loop(window);
    loop.onEvent(info, [](int) { frameServices().openWithSystem(authenticationInfoUrl()); })
        .onEvent(close, [&loop](int) { loop.end(); })
        .onKey(kKeyEscape, kEscapeItem, [&loop] { loop.end(); });
    loop.run();
    // Freed only now because the key gadget uses this font for as long as the loop runs; 0 means
    // that it did not load and was never set.
    if (keyFont) rt::rtFontFree(keyFont);
    return 0;
}

int DisplayIdentityJson(const std::string& json, int64_t parentWindow) {
    KV_LOG(kLogVerb, "sdkGui", logTag(212), "extract identiy from [" + json + "]");
    IdentityInfo info;
    // Only text that does not parse stops here. JSON that is no object still opens the window,
    // with empty record fields and the default picture.
    if (!identityFromJson(json, info)) return 64;
    return showIdentityDialog(&info, parentWindow);
}

}  // namespace kv::client

// The dialog definition reader against hostile text: it must never crash, recurse without bound
// or leak; a refusal always names a message and a line within the text; and whatever it accepts
// the box arithmetic places inside the area it is given, whatever the controls need.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/gui/dialog_definition.h"
#include "platform/gui/dialog_layout.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Lines as XML counts them: a line ends at LF, CR or CR LF.
int lines(const std::string& text) {
    int count = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        if (text[i] == '\r' || text[i] == '\n') ++count;
    }
    return count;
}

void checkInside(const rt::DialogLayoutNode& node, const rt::DialogRect& area) {
    const rt::DialogRect& r = node.rect;
    check(r.w >= 0 && r.h >= 0);
    check(r.x >= area.x && r.y >= area.y);
    check(r.x + r.w <= area.x + area.w && r.y + r.h <= area.y + area.h);
    check(r.w >= node.sizeW && r.h >= node.sizeH);
    for (const rt::DialogLayoutNode& child : node.children) checkInside(child, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    rt::DialogDocument document;
    std::string message;
    int line = 0;
    if (!rt::rtDialogParse(text, &document, &message, &line)) {
        check(!message.empty());
        check(line >= 0 && line <= lines(text));
        check(document.windows.empty());
        return 0;
    }
    check(!document.windows.empty());
    unsigned seed = unsigned(size);
    for (const rt::DialogNode& window : document.windows) {
        check(rt::rtDialogFindWindow(document, window.text("name")) != nullptr);
        rt::DialogLayoutNode root = rt::rtDialogLayoutTree(window);
        rt::rtDialogLayoutLeaves(root, [&](rt::DialogLayoutNode& leaf) {
            seed = seed * 1103515245u + 12345u;
            leaf.needW = int(seed >> 8 & 511);
            leaf.needH = int(seed >> 17 & 127);
        });
        rt::rtDialogLayoutMeasure(root);
        check(root.sizeW >= 0 && root.sizeH >= 0);
        rt::DialogRect area{10, 10, root.sizeW + int(seed % 300), root.sizeH + int(seed % 200)};
        rt::rtDialogLayoutArrange(root, area);
        checkInside(root, area);
    }
    return 0;
}

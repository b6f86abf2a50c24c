// Reading dialog definitions with expat, and the checks that keep a broken definition from ever
// reaching the window code.
#include "platform/gui/dialog_definition.h"

#include <expat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace rt {

namespace {

// Far beyond any real definition; keeps a hostile one from taking the memory.
constexpr size_t kMaxDefinitionBytes = 1 << 20;
// The 49th level is refused. This also bounds the recursion over a parsed tree, as in collectNames
// and in the layout's passes.
constexpr int kMaxDepth = 48;
// Real dialogs hold a few dozen elements; the bound keeps every sum of sizes within an int.
constexpr int kMaxElements = 2000;
// Largest magnitude of an ordinary number in a definition; values within it pass from int64_t to
// int without loss.
constexpr int kMaxNumber = 100000;
constexpr int kMaxColumns = 64;

// How checkValue tests an attribute. Int may be negative; Size is "auto" or not negative; Columns
// and Span share one range; Text takes anything.
enum class Value { Text, Int, Size, Flags, Bool, Expand, Id, Columns, Span, Colour };

// One row of the table that onStart checks against: an element's place in the tree and the
// attributes it may carry.
struct ElementRule {
    const char* name;
    // Root holds windows, Window a single child, Box further elements and Leaf nothing. "panel"
    // and "tab" are Boxes too, with narrower rules that onStart tests by element name.
    enum { Root, Window, Box, Leaf } role;
    std::vector<std::pair<const char*, Value>> attributes;
};

// The attributes the controls have in common. A static inside the function is built on first use,
// so rules() can copy from it whatever the order in which static data is set up.
const std::vector<std::pair<const char*, Value>>& controlAttributes() {
    static const std::vector<std::pair<const char*, Value>> list = {
        {"id", Value::Id},         {"name", Value::Text},    {"text", Value::Text},
        {"width", Value::Size},    {"height", Value::Size},  {"flags", Value::Flags},
        {"disabled", Value::Bool}, {"tooltip", Value::Text}, {"colspan", Value::Span},
        {"x", Value::Int},         {"y", Value::Int},        {"accessible", Value::Text},
    };
    return list;
}

std::vector<std::pair<const char*, Value>> withControl(
    std::vector<std::pair<const char*, Value>> extra) {
    // Works on a copy, since the shared list serves many elements and must not gain one element's
    // extras.
    std::vector<std::pair<const char*, Value>> all = controlAttributes();
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

// Boxes: where they stand in a gridbox or a fixed box.
std::vector<std::pair<const char*, Value>> withPlace(
    std::vector<std::pair<const char*, Value>> extra) {
    extra.insert(extra.end(), {{"colspan", Value::Span}, {"x", Value::Int}, {"y", Value::Int}});
    return extra;
}

// An element or attribute missing here makes the parse fail. A new Box also needs its own branch
// in rtDialogLayoutTree, which treats names it doesn't know as leaves and leaves out their
// children, as it does for "panel".
const std::vector<ElementRule>& rules() {
    static const std::vector<ElementRule> list = {
        {"dialogs", ElementRule::Root, {}},
        {"window",
         ElementRule::Window,
         {{"id", Value::Id},
          {"name", Value::Text},
          {"text", Value::Text},
          {"xpos", Value::Int},
          {"ypos", Value::Int},
          {"width", Value::Size},
          {"height", Value::Size},
          {"minwidth", Value::Size},
          {"minheight", Value::Size},
          {"maxwidth", Value::Size},
          {"maxheight", Value::Size},
          {"flags", Value::Flags},
          {"margin", Value::Int}}},
        {"vbox", ElementRule::Box, withPlace({{"spacing", Value::Int}, {"expand", Value::Expand}})},
        {"hbox", ElementRule::Box, withPlace({{"spacing", Value::Int}, {"expand", Value::Expand}})},
        {"fixed", ElementRule::Box, withPlace({})},
        {"panel", ElementRule::Box, controlAttributes()},
        {"tab", ElementRule::Box, {{"name", Value::Text}, {"text", Value::Text}}},
        {"gridbox",
         ElementRule::Box,
         {{"columns", Value::Columns},
          {"colspacing", Value::Int},
          {"rowspacing", Value::Int},
          {"colexpand", Value::Expand},
          {"rowexpand", Value::Expand},
          {"colspan", Value::Span},
          {"x", Value::Int},
          {"y", Value::Int}}},
        {"empty", ElementRule::Leaf, withPlace({{"width", Value::Size}, {"height", Value::Size}})},
        {"image", ElementRule::Leaf, controlAttributes()},
        {"text", ElementRule::Leaf, controlAttributes()},
        {"string", ElementRule::Leaf, controlAttributes()},
        {"button", ElementRule::Leaf, controlAttributes()},
        {"editor", ElementRule::Leaf, controlAttributes()},
        {"checkbox", ElementRule::Leaf, controlAttributes()},
        {"combobox", ElementRule::Leaf, controlAttributes()},
        {"option", ElementRule::Leaf, withControl({{"group", Value::Int}})},
        {"progressbar", ElementRule::Leaf, withControl({{"min", Value::Int}, {"max", Value::Int}})},
        {"web", ElementRule::Leaf, withControl({{"url", Value::Text}})},
        {"hyperlink", ElementRule::Leaf, withControl({{"hovercolor", Value::Colour}})},
        {"listicon", ElementRule::Leaf, withControl({{"columnwidth", Value::Size}})},
        {"canvas", ElementRule::Leaf, controlAttributes()},
        {"canvasbutton", ElementRule::Leaf, withControl({{"icon", Value::Text}})},
    };
    return list;
}

// Matches exactly, letter case included. The pointer leads into the static table, so it stays
// valid.
const ElementRule* ruleOf(const std::string& element) {
    for (const ElementRule& rule : rules())
        if (element == rule.name) return &rule;
    return nullptr;
}

std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    // Text of blanks alone becomes "", which parseInteger then refuses and rtDialogFlags skips.
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// A decimal (optionally signed) or 0x hexadecimal integer whose size is at most `limit`.
bool parseInteger(const std::string& raw, int64_t limit, int64_t* value) {
    // On failure `value` keeps what the caller put there.
    std::string text = trim(raw);
    if (text.empty()) return false;
    bool negative = false;
    size_t i = 0;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    int base = 10;
    // The size test asks for at least one character after the prefix: "0x1F" is read as 31, while
    // a bare "0x" stays in base 10 and fails at the "x". A leading zero alone doesn't change the
    // base, so "010" is 10.
    if (text.size() > i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return false;
    int64_t result = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        // 99 lies above both bases, so the one test below refuses foreign characters as well as a
        // hexadecimal letter in a decimal number.
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : 99;
        if (digit >= base) return false;
        // Testing the limit after every digit keeps a long run of digits from overflowing: the
        // callers' limits go up to 0xFFFFFFFF, and sixteen times that still fits an int64_t. With
        // the limit 100000, "100001" fails at its last digit.
        result = result * base + digit;
        if (result > limit) return false;
    }
    *value = negative ? -result : result;
    return true;
}

// Guards the table in constants(). It isn't recursive, so code holding it must not call
// rtDialogConstant or rtDialogFlags.
std::mutex& constantsMutex() {
    static std::mutex m;
    return m;
}

// Hands out the table without locking; the caller holds constantsMutex(). Values repeat between
// the prefixes (#DG_Text_Right and #DG_String_Password are both 1), so a flags value has a meaning
// only together with its element.
std::map<std::string, int64_t>& constants() {
    static std::map<std::string, int64_t> table = {
        {"#DG_Any", -1},
        {"#DG_Window_Invisible", 0x1},
        {"#DG_Window_SizeGadget", 0x2},
        {"#DG_Window_SystemMenu", 0x4},
        {"#DG_Window_TitleBar", 0x8},
        {"#DG_Window_MaximizeGadget", 0x10},
        {"#DG_Window_MinimizeGadget", 0x20},
        {"#DG_Window_ScreenCentered", 0x40},
        {"#DG_Window_BorderLess", 0x80},
        {"#DG_Window_WindowCentered", 0x100},
        {"#DG_Window_Tool", 0x800},
        {"#DG_Text_Right", 1},
        {"#DG_Text_Center", 2},
        {"#DG_Text_Border", 4},
        {"#DG_String_Password", 1},
        {"#DG_String_ReadOnly", 2},
        {"#DG_String_UpperCase", 4},
        {"#DG_String_LowerCase", 8},
        {"#DG_String_Numeric", 16},
        {"#DG_String_BorderLess", 32},
        {"#DG_Button_Default", 8},
        {"#DG_Button_MultiLine", 0x10},
        {"#DG_CheckBox_Right", 1},
        {"#DG_CheckBox_Center", 2},
        {"#DG_CheckBox_ThreeState", 4},
        {"#DG_Editor_ReadOnly", 1},
        {"#DG_Editor_WordWrap", 2},
        {"#DG_Image_Border", 1},
        {"#DG_Image_Button", 2},
        {"#DG_ListIcon_MultiSelect", 1},
    };
    return table;
}

// The state of one parse, handed to the expat callbacks as user data. It must stay in place while
// reading, because `open` points into `document` and `dialogsRoot`.
struct Reader {
    // Created and freed by rtDialogParse; fail and onStart ask it for the current line.
    XML_Parser parser = nullptr;
    DialogDocument document;
    std::vector<DialogNode*> open;  // the elements being read, outermost first
    std::string message;
    int line = 0;
    bool failed = false;
    // Set once a root element has passed its checks.
    bool rootSeen = false;
    int elements = 0;
    DialogNode dialogsRoot;  // kept only while reading; its windows go into the document

    // With `at` left 0 the line is where the parser stands. The checks made at an end tag pass the
    // element's own line instead, so that the message points to its start.
    void fail(const std::string& text, int at = 0) {
        // The first failure stands; later ones are mostly its consequences.
        if (failed) return;
        failed = true;
        message = text;
        line = at ? at : int(XML_GetCurrentLineNumber(parser));
        // XML_FALSE ends the parse for good, and XML_Parse then returns an error. Expat may still
        // deliver a callback after this, such as the end of an empty element, which is why onStart
        // and onEnd test `failed`.
        XML_StopParser(parser, XML_FALSE);
    }
};

// False means that r.fail has been called already, so the caller only has to return.
bool checkValue(Reader& r, const DialogNode& node, const std::string& name, Value kind,
                const std::string& value) {
    // Scratch space for the range tests; the attribute is stored as text and parsed again where it
    // is used.
    int64_t number = 0;
    std::string where = "attribute " + name + " of <" + node.element + ">";
    switch (kind) {
        case Value::Text:
            return true;
        case Value::Int:
            if (parseInteger(value, kMaxNumber, &number)) return true;
            r.fail(where + " is not a number within +-" + std::to_string(kMaxNumber) + ": \"" +
                   value + "\"");
            return false;
        case Value::Size:
            // The order of the two tests matters: "auto" is no number and would fail parseInteger.
            if (trim(value) == "auto" || (parseInteger(value, kMaxNumber, &number) && number >= 0))
                return true;
            r.fail(where + " is neither \"auto\" nor a size from 0 to " +
                   std::to_string(kMaxNumber) + ": \"" + value + "\"");
            return false;
        case Value::Colour:
            // Has a limit of its own, since colours go far beyond kMaxNumber.
            if (parseInteger(value, 0xFFFFFFFFLL, &number) && number >= 0) return true;
            r.fail(where + " is not a colour from 0 to 0xFFFFFFFF: \"" + value + "\"");
            return false;
        case Value::Columns:
            if (parseInteger(value, kMaxColumns, &number) && number >= 1) return true;
            r.fail(where + " must be a number from 1 to " + std::to_string(kMaxColumns) + ": \"" +
                   value + "\"");
            return false;
        case Value::Span:
            // Only the general range is tested here; onStart compares the span with the columns of
            // the actual gridbox.
            if (parseInteger(value, kMaxColumns, &number) && number >= 1) return true;
            r.fail(where + " must be a number from 1 to " + std::to_string(kMaxColumns) + ": \"" +
                   value + "\"");
            return false;
        case Value::Flags: {
            std::string unknown;
            // Names are looked up now, so a flag the program adds must be registered with
            // rtDialogSetConstant before the parse. An empty text passes as 0.
            if (rtDialogFlags(value, &number, &unknown)) return true;
            r.fail(where + " names an unknown flag: \"" + unknown + "\"");
            return false;
        }
        case Value::Bool: {
            std::string v = trim(value);
            // Letter case counts: "Yes" is refused.
            if (v == "yes" || v == "no" || v == "1" || v == "0" || v == "true" || v == "false")
                return true;
            r.fail(where + " must be yes or no: \"" + value + "\"");
            return false;
        }
        case Value::Expand: {
            std::string v = trim(value);
            if (v == "yes" || v == "no" || v == "equal") return true;
            // N counts from 1. "item:0" has to be refused, because expandItem uses 0 to say that
            // there is no item.
            if (v.compare(0, 5, "item:") == 0 && parseInteger(v.substr(5), kMaxNumber, &number) &&
                number >= 1)
                return true;
            r.fail(where + " must be yes, no, equal or item:N: \"" + value + "\"");
            return false;
        }
        case Value::Id: {
            std::string v = trim(value);
            // -1 is the value of #DG_Any; lower numbers are refused.
            if (parseInteger(v, kMaxNumber, &number) && number >= -1) return true;
            // Only the form of the name is checked, not whether it is registered, so unlike a flag
            // an unknown identifier passes here.
            if (v.size() > 1 && v[0] == '#') {
                bool plain = true;
                // isalnum is undefined for negative values, which the bytes of non-ASCII
                // characters are where char is signed; hence the cast.
                for (size_t i = 1; i < v.size(); ++i)
                    if (!(isalnum(static_cast<unsigned char>(v[i])) || v[i] == '_')) plain = false;
                if (plain) return true;
            }
            r.fail(where + " must be a number or a #name: \"" + value + "\"");
            return false;
        }
    }
    return true;
}

// For attributes that checkValue has passed, the fallback covers an absent one and "auto".
int attributeNumber(const DialogNode& node, const char* name, int fallback) {
    const std::string* v = node.attribute(name);
    int64_t number = 0;
    if (!v || !parseInteger(*v, kMaxNumber, &number)) return fallback;
    return int(number);
}

// "item:N" as N, 0 otherwise.
int expandItem(const DialogNode& node, const char* name) {
    const std::string* v = node.attribute(name);
    if (!v) return 0;
    std::string t = trim(*v);
    int64_t number = 0;
    // "item:3" gives 3; "yes", "no" and "equal" give 0, which no count of children, columns or
    // rows can be smaller than, so the checks in onEnd pass them.
    if (t.compare(0, 5, "item:") != 0 || !parseInteger(t.substr(5), kMaxNumber, &number)) return 0;
    return int(number);
}

// Checks the element's name, the limits, its place under the parent and its attributes, in that
// order, and stores the node only when all have passed. What needs the children to be known waits
// for onEnd.
void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Reader& r = *static_cast<Reader*>(data);
    if (r.failed) return;
    std::string element = name;
    const ElementRule* rule = ruleOf(element);
    if (!rule) {
        r.fail("unknown element <" + element + ">");
        return;
    }
    // Counted before the test: element 2000 passes, 2001 fails.
    if (++r.elements > kMaxElements) {
        r.fail("more than " + std::to_string(kMaxElements) + " elements");
        return;
    }
    if (int(r.open.size()) >= kMaxDepth) {
        r.fail("elements nested deeper than " + std::to_string(kMaxDepth));
        return;
    }
    DialogNode* parent = r.open.empty() ? nullptr : r.open.back();
    // Not null when there is a parent, since only elements found in the table get onto `open`.
    const ElementRule* parentRule = parent ? ruleOf(parent->element) : nullptr;
    // The branches build on each other. Once a missing parent, a Root parent and a nested window
    // are dealt with, the later ones can take it that a layout box, tab or control is being put
    // into a window or something inside it.
    if (!parent) {
        if (rule->role != ElementRule::Root && rule->role != ElementRule::Window) {
            r.fail("the root element must be <dialogs> or <window>, not <" + element + ">");
            return;
        }
    } else if (parentRule->role == ElementRule::Root) {
        if (rule->role != ElementRule::Window) {
            r.fail("<dialogs> holds only <window> elements, not <" + element + ">");
            return;
        }
    } else if (rule->role == ElementRule::Root || rule->role == ElementRule::Window) {
        r.fail("<" + element + "> inside <" + parent->element + ">");
        return;
    } else if (parentRule->role == ElementRule::Leaf) {
        r.fail("<" + parent->element + "> cannot hold <" + element + ">");
        return;
    } else if ((parentRule->role == ElementRule::Window || parent->element == "tab") &&
               !parent->children.empty()) {
        r.fail("a <" + parent->element + "> holds one layout box or control; a second one is <" +
               element + ">");
        return;
    } else if ((parent->element == "panel") != (element == "tab")) {
        // The two sides must agree: a tab in a panel (both true) and anything else elsewhere (both
        // false) pass; a tab in a vbox or a button in a panel doesn't.
        r.fail(element == "tab"
                   ? "<tab> inside <" + parent->element + ">; tabs belong into a <panel>"
                   : "<panel> holds only <tab> elements, not <" + element + ">");
        return;
    }

    DialogNode node;
    node.element = element;
    node.line = int(XML_GetCurrentLineNumber(r.parser));
    // Expat passes names and values in turn, ended by a null pointer. A repeated attribute is not
    // well-formed XML, so expat reports it before this callback.
    for (const XML_Char** a = attributes; a && a[0]; a += 2) {
        std::string key = a[0], value = a[1];
        const std::pair<const char*, Value>* known = nullptr;
        for (const auto& candidate : rule->attributes)
            if (key == candidate.first) known = &candidate;
        if (!known) {
            r.fail("unknown attribute " + key + " of <" + element + ">");
            return;
        }
        if (!checkValue(r, node, key, known->second, value)) return;
        if ((key == "x" || key == "y") && (!parent || parent->element != "fixed")) {
            r.fail("attribute " + key + " of <" + element + "> outside a <fixed> box");
            return;
        }
        node.attributes.emplace_back(key, value);
    }
    if (parent && parent->element == "gridbox") {
        // The parent's attributes were stored at its start tag, so they can be read here. A
        // gridbox without "columns" has one column, and a colspan of 2 in it fails.
        int columns = attributeNumber(*parent, "columns", 1);
        int span = attributeNumber(node, "colspan", 1);
        if (span > columns) {
            r.fail("colspan " + std::to_string(span) + " of <" + element + "> exceeds the " +
                   std::to_string(columns) + " columns of its gridbox");
            return;
        }
    }
    // Each branch moves `node` to its final place and takes the address there; `node` itself must
    // not be used afterwards.
    DialogNode* stored = nullptr;
    if (!parent) {
        r.rootSeen = true;
        if (rule->role == ElementRule::Window) {
            r.document.windows.push_back(std::move(node));
            stored = &r.document.windows.back();
        } else {
            // The wrapper is needed as a parent while reading but stays out of the document, which
            // lists windows only.
            r.dialogsRoot = std::move(node);
            stored = &r.dialogsRoot;
        }
    } else if (parentRule->role == ElementRule::Root) {
        r.document.windows.push_back(std::move(node));
        stored = &r.document.windows.back();
    } else {
        parent->children.push_back(std::move(node));
        stored = &parent->children.back();
    }
    // The pointers of `open` stay valid: only the innermost open element's children grow, and a
    // window is appended only while no window is open.
    r.open.push_back(stored);
}

// Number of rows a gridbox's children fill.
int gridRows(const DialogNode& grid) {
    int columns = attributeNumber(grid, "columns", 1);
    // Starting with a full row makes the first child open row 1. The placing must match
    // measureGrid in the layout, or a checked rowexpand would mean another row there. With 3
    // columns and the spans 2, 2, 1, the second child doesn't fit (2 + 2 > 3) and opens row 2,
    // where the third fits: 2 rows.
    int rows = 0, used = columns;
    for (const DialogNode& child : grid.children) {
        int span = attributeNumber(child, "colspan", 1);
        if (used + span > columns) {
            ++rows;
            used = 0;
        }
        used += span;
    }
    return rows;
}

// Walks the whole window, tab pages included, with one shared set. Empty names may repeat, and the
// window's own name doesn't count, so a control may share it.
void collectNames(Reader& r, const DialogNode& node, std::set<std::string>& names) {
    if (r.failed) return;
    const std::string* name = node.attribute("name");
    if (name && !name->empty() && node.element != "window") {
        if (!names.insert(*name).second) {
            // Reports the line of the second holder of the name.
            r.fail("the name \"" + *name + "\" is used twice in one window", node.line);
            return;
        }
    }
    for (const DialogNode& child : node.children) collectNames(r, child, names);
}

// Makes the checks that need all children: by now each child has been closed and checked itself,
// and `open.back()` is the element that ends.
void XMLCALL onEnd(void* data, const XML_Char*) {
    Reader& r = *static_cast<Reader*>(data);
    if (r.failed || r.open.empty()) return;
    DialogNode& node = *r.open.back();
    int item = expandItem(node, "expand");
    // Elements without "expand" give 0 and pass. "item:3" on a box of two children fails.
    if (item > int(node.children.size())) {
        r.fail("expand item:" + std::to_string(item) + " of <" + node.element + "> but it holds " +
                   std::to_string(node.children.size()) + " children",
               node.line);
        return;
    }
    if (node.element == "gridbox") {
        int columnItem = expandItem(node, "colexpand");
        if (columnItem > attributeNumber(node, "columns", 1)) {
            r.fail("colexpand item:" + std::to_string(columnItem) + " but the gridbox has " +
                       std::to_string(attributeNumber(node, "columns", 1)) + " columns",
                   node.line);
            return;
        }
        int rowItem = expandItem(node, "rowexpand");
        // Rows aren't stated in a definition; they follow from the spans of the children.
        if (rowItem > gridRows(node)) {
            r.fail("rowexpand item:" + std::to_string(rowItem) + " but the gridbox has " +
                       std::to_string(gridRows(node)) + " rows",
                   node.line);
            return;
        }
    }
    if (node.element == "panel" && node.children.empty()) {
        r.fail("<panel> without a <tab>", node.line);
        return;
    }
    if (node.element == "window") {
        if (node.children.empty()) {
            r.fail("<window> without a layout box or control", node.line);
            return;
        }
        // A new set for each window, so two windows of one definition may use the same names.
        std::set<std::string> names;
        collectNames(r, node, names);
        if (r.failed) return;
    }
    if (node.element == "dialogs" && r.document.windows.empty()) {
        r.fail("<dialogs> without a <window>", node.line);
        return;
    }
    // Reached only when all checks pass. After a failure the stack keeps its entries, which no
    // longer matters as the callbacks stop building the tree.
    r.open.pop_back();
}

// Expat may deliver one text in several pieces, without a closing zero byte. Each piece is tested
// by itself, since a single non-blank character is enough to fail.
void XMLCALL onText(void* data, const XML_Char* text, int length) {
    Reader& r = *static_cast<Reader*>(data);
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            r.fail("text between elements (texts belong into the text attribute)");
            return;
        }
    }
}

// Entities can be declared only inside a document type declaration, so refusing it also keeps a
// short definition from growing through entity expansion.
void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Reader*>(data)->fail("document type declarations are not allowed");
}

void XMLCALL onEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reader*>(data)->fail("entity declarations are not allowed");
}

}  // namespace

const std::string* DialogNode::attribute(const std::string& name) const {
    // Bound by reference because the address is returned; it stays valid while the node's
    // attributes are unchanged.
    for (const auto& [key, value] : attributes)
        if (key == name) return &value;
    return nullptr;
}

std::string DialogNode::text(const std::string& name, const std::string& fallback) const {
    const std::string* v = attribute(name);
    // An attribute that is present but empty gives "", not the fallback.
    return v ? *v : fallback;
}

// Tests the text as a whole, hands it to expat in one piece and lets the callbacks build the tree
// in a Reader. Each of the three output pointers may be null.
bool rtDialogParse(const std::string& xml, DialogDocument* out, std::string* message, int* line) {
    DialogDocument empty;
    // Emptied before anything can fail, so that no failure leaves an older document behind.
    if (out) *out = empty;
    auto failWith = [&](const std::string& text, int at) {
        if (message) *message = text;
        if (line) *line = at;
        return false;
    };
    // The bound also makes the cast of the size to int, which XML_Parse needs, lossless.
    if (xml.size() > kMaxDefinitionBytes)
        return failWith("definition longer than " + std::to_string(kMaxDefinitionBytes) + " bytes",
                        1);
    if (xml.find('\0') != std::string::npos) return failWith("definition holds a zero byte", 1);
    Reader r;
    // Naming the encoding here overrides one that the definition declares in its own header.
    r.parser = XML_ParserCreate("UTF-8");
    if (!r.parser) return failWith("no memory for the XML reader", 0);
    XML_SetUserData(r.parser, &r);
    XML_SetElementHandler(r.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(r.parser, onText);
    XML_SetStartDoctypeDeclHandler(r.parser, onDoctype);
    XML_SetEntityDeclHandler(r.parser, onEntity);
    // XML_TRUE marks the last piece, so elements still open at the end are reported as an error.
    XML_Status status = XML_Parse(r.parser, xml.data(), int(xml.size()), XML_TRUE);
    // A failure of our own also ends in an error status; its message must not be replaced by
    // expat's, which would only say that parsing was aborted.
    if (status != XML_STATUS_OK && !r.failed) {
        r.failed = true;
        r.message = XML_ErrorString(XML_GetErrorCode(r.parser));
        r.line = int(XML_GetCurrentLineNumber(r.parser));
    }
    // The error code and line had to be read before this. There is no return between creating and
    // freeing the parser.
    XML_ParserFree(r.parser);
    if (!r.failed && !r.rootSeen) {
        r.failed = true;
        r.message = "no element found";
        r.line = 1;
    }
    if (r.failed) return failWith(r.message, r.line);
    if (out) *out = std::move(r.document);
    return true;
}

std::string rtDialogErrorText(const std::string& message, int line) {
    return message + " (Line: " + std::to_string(line) + ")";
}

// Accepts up to 0xFFFFFFFF in either direction, much more than checkValue allows for sizes, so the
// layout clamps what it gets from here.
bool rtDialogNumber(const std::string& text, int64_t* value) {
    return parseInteger(text, 0xffffffffLL, value);
}

// The result points into `document` and lives no longer than it. Of several windows with one name
// the first is returned.
const DialogNode* rtDialogFindWindow(const DialogDocument& document, const std::string& name) {
    for (const DialogNode& window : document.windows)
        if (name.empty() || window.text("name") == name) return &window;
    return nullptr;
}

void rtDialogSetConstant(const std::string& name, int64_t value) {
    std::lock_guard<std::mutex> lock(constantsMutex());
    // Replaces an existing value, built-in ones included. The name is trimmed here as in the
    // lookup, so both use the same key.
    constants()[trim(name)] = value;
}

bool rtDialogConstant(const std::string& name, int64_t* value) {
    std::lock_guard<std::mutex> lock(constantsMutex());
    auto it = constants().find(trim(name));
    if (it == constants().end()) return false;
    // A null `value` makes this a plain test whether the name is known.
    if (value) *value = it->second;
    return true;
}

// Splits at each bar and combines the parts with a bitwise or: "#DG_Window_SystemMenu |
// #DG_Window_SizeGadget" is 4 | 2 = 6. The lock is taken anew for each name looked up.
bool rtDialogFlags(const std::string& text, int64_t* value, std::string* unknown) {
    int64_t result = 0;
    size_t start = 0;
    while (true) {
        size_t bar = text.find('|', start);
        std::string part = trim(text.substr(start, bar == std::string::npos ? bar : bar - start));
        int64_t v = 0;
        // Empty parts count as nothing, so "" gives 0 and "1||2" gives 3.
        if (!part.empty()) {
            if (!(parseInteger(part, 0xffffffffLL, &v) && v >= 0) && !rtDialogConstant(part, &v)) {
                if (unknown) *unknown = part;
                return false;
            }
            result |= v;
        }
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    // Written only on success; after an unknown name the caller's value is unchanged.
    if (value) *value = result;
    return true;
}

}  // namespace rt

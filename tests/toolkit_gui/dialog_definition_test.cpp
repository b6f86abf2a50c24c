// Dialog definitions without a display: what the reader refuses (with the line it names) and how
// the boxes share out a window's space.
#include "platform/gui/dialog_definition.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/gui/dialog_layout.h"
#include "platform/gui/dialogs.h"
#include "support/temp_dir.h"

using namespace rt;

namespace {

// Feeds inline XML and the program's own definitions through `rtDialogParse`, then checks the
// resulting node tree, its layout and its field labels. The refusal tests compare message and
// line, with one `Broken` per bad text. The layout tests go through `layOut`, which parses, builds
// a layout tree, gives the leaves their needs, measures and then arranges; that order matters
// because arranging shares out what measuring found. The last part reads the definitions under
// `resources/dialogs` to compare them with the embedded table and to pin which label belongs to
// which field.
struct Broken {
    const char* what;
    // A `std::string` and not a `const char*`, because one case carries a zero byte that a C
    // string would end at.
    std::string xml;
    int line;
    // An empty string accepts whatever the reader says; the test then only asks that some message
    // is there.
    const char* message;  // part of the message
};

TEST(DialogDefinition, MalformedDefinitionsNameTheirLine) {
    const Broken cases[] = {
        {"empty text", "", 1, "no element"},
        {"not closed", "<window>\n<vbox>\n", 3, ""},
        {"mismatched tag", "<window>\n<vbox></hbox>\n</window>", 2, "mismatched"},
        {"unknown element", "<window>\n  <table/>\n</window>", 2, "unknown element <table>"},
        {"unknown attribute", "<window>\n<button colour='red'/></window>", 2,
         "unknown attribute colour"},
        {"root is a box", "<vbox><button/></vbox>", 1, "root element"},
        {"window inside a box", "<window><vbox>\n<window/></vbox></window>", 2, "inside"},
        {"two children of a window", "<window><button/>\n<button/></window>", 2, "holds one"},
        {"control holding a control", "<window><hbox><button>\n<text/></button></hbox></window>", 2,
         "cannot hold"},
        {"empty window", "<dialogs>\n<window name='a'/>\n</dialogs>", 2, "without a layout"},
        {"dialogs without windows", "<dialogs>\n</dialogs>", 1, "without a <window>"},
        {"dialogs holding a box", "<dialogs><vbox/></dialogs>", 1, "only <window>"},
        {"width not a number", "<window>\n\n<button width='wide'/></window>", 3, "width"},
        {"negative width", "<window><button width='-4'/></window>", 1, "size"},
        {"huge width", "<window><button width='99999999999'/></window>", 1, "size"},
        {"unknown flag", "<window flags='#DG_Window_SystemMenu | #DG_Nope'><text/></window>", 1,
         "#DG_Nope"},
        {"columns zero", "<window><gridbox columns='0'/></window>", 1, "columns"},
        {"colspan beyond columns",
         "<window><gridbox columns='2'>\n<text/>\n<text colspan='3'/></gridbox></window>", 3,
         "exceeds"},
        {"expand item beyond children",
         "<window>\n<vbox expand='item:3'>\n<text/><text/>\n</vbox></window>", 2, "item:3"},
        {"expand word", "<window><vbox expand='most'><text/></vbox></window>", 1, "expand"},
        {"colexpand beyond columns",
         "<window><gridbox columns='2' colexpand='item:4'><text/></gridbox></window>", 1,
         "colexpand"},
        {"rowexpand beyond rows",
         "<window>\n<gridbox columns='2' rowexpand='item:2'><text/><text/></gridbox></window>", 2,
         "rowexpand"},
        {"colour beyond 32 bits", "<window><hyperlink hovercolor='0x1FFFFFFFF'/></window>", 1,
         "colour"},
        {"colour as a word", "<window>\n<hyperlink hovercolor='blue'/></window>", 2, "colour"},
        {"disabled not yes or no", "<window><button disabled='maybe'/></window>", 1, "yes or no"},
        {"bad id", "<window id='window 1'><text/></window>", 1, "id"},
        {"text content", "<window><vbox>\nhello<text/></vbox></window>", 2, "text between"},
        {"duplicate name", "<window><vbox><text name='a'/>\n<button name='a'/></vbox></window>", 2,
         "twice"},
        {"doctype", "<!DOCTYPE window [<!ENTITY x 'y'>]>\n<window><text/></window>", 1,
         "not allowed"},
        {"undefined entity", "<window><text text='&nope;'/></window>", 1, ""},
        {"zero byte", std::string("<window><text/></window>\0", 25), 1, "zero byte"},
        {"two roots", "<window><text/></window>\n<window><text/></window>", 2, ""},
        {"bad UTF-8", "<window><text text='\xff\xfe'/></window>", 1, ""},
        {"x outside a fixed box", "<window><vbox>\n<button x='4'/></vbox></window>", 2,
         "outside a <fixed>"},
        {"y of a window's child", "<window><fixed y='3'/></window>", 1, "outside a <fixed>"},
        {"x not a number", "<window><fixed><text x='left'/></fixed></window>", 1, "attribute x"},
        {"panel holding a control", "<window><panel>\n<button/></panel></window>", 2, "only <tab>"},
        {"tab outside a panel", "<window><vbox>\n<tab/></vbox></window>", 2, "into a <panel>"},
        {"tab holding two", "<window><panel><tab><text/>\n<text/></tab></panel></window>", 2,
         "holds one"},
        {"panel without tabs", "<window><fixed>\n<panel name='p'/></fixed></window>", 2,
         "without a <tab>"},
        {"tab name used twice", "<window><panel><tab name='a'/>\n<tab name='a'/></panel></window>",
         2, "twice"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.what);
        DialogDocument document;
        // Starts with a window in the document so that the emptiness check below proves a refused
        // text clears what was there before, and not merely that nothing was added.
        document.windows.resize(1);
        std::string message;
        // -1 is no line number, so a reader that forgets to set the line fails the comparison.
        int line = -1;
        EXPECT_FALSE(rtDialogParse(c.xml, &document, &message, &line));
        EXPECT_TRUE(document.windows.empty());
        EXPECT_EQ(line, c.line) << message;
        EXPECT_FALSE(message.empty());
        // Searching for an empty string finds it at position 0, so cases without a fixed wording
        // pass here.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    EXPECT_EQ(rtDialogErrorText("mismatched tag", 7), "mismatched tag (Line: 7)");
}

TEST(DialogDefinition, DeepNestingIsRefusedNotRecursedInto) {
    // The boxes are not closed either. The message must still be about depth, which shows that the
    // reader gives up on the way down and not at the missing end tags.
    std::string xml = "<window>";
    for (int i = 0; i < 5000; ++i) xml += "<vbox>";
    DialogDocument document;
    std::string message;
    int line = 0;
    EXPECT_FALSE(rtDialogParse(xml, &document, &message, &line));
    EXPECT_NE(message.find("nested deeper"), std::string::npos) << message;

    // So many elements that their sizes could no longer be added up.
    std::string wide = "<window><vbox>\n";
    // This text is well formed and only two levels deep below the window, so the number of
    // elements is what gets it refused.
    for (int i = 0; i < 3000; ++i) wide += "<empty height='100000'/>";
    wide += "</vbox></window>";
    EXPECT_FALSE(rtDialogParse(wide, &document, &message, &line));
    EXPECT_NE(message.find("more than"), std::string::npos) << message;
    EXPECT_EQ(line, 2);
}

TEST(DialogDefinition, ReadsWindowsAttributesAndFlags) {
    const std::string xml =
        "<?xml version='1.0' ?>\n"
        "<dialogs>\n"
        "  <window id='#DG_Any' name='one' text='A &amp; B&#xA;x' minwidth='auto'\n"
        "          flags='#DG_Window_SystemMenu | #DG_Window_SizeGadget | 0x40'>\n"
        "    <gridbox columns='2' colexpand='item:2'><text name='t'/><string name='s'/>"
        "</gridbox>\n"
        "  </window>\n"
        "  <window name='two'><button name='b' disabled='yes'/></window>\n"
        "</dialogs>\n";
    DialogDocument document;
    std::string message;
    int line = 0;
    ASSERT_TRUE(rtDialogParse(xml, &document, &message, &line)) << message << " " << line;
    ASSERT_EQ(document.windows.size(), 2u);
    const DialogNode* one = rtDialogFindWindow(document, "one");
    ASSERT_NE(one, nullptr);
    // The line break is written as a character reference because XML turns a plain line break
    // inside an attribute into a space.
    EXPECT_EQ(one->text("text"), "A & B\nx");
    EXPECT_EQ(one->line, 3);
    int64_t flags = 0;
    ASSERT_TRUE(rtDialogFlags(one->text("flags"), &flags));
    // Names and plain numbers may be mixed between the bars; the three parts are joined to 0x46.
    EXPECT_EQ(flags, 0x4 | 0x2 | 0x40);
    ASSERT_EQ(one->children.size(), 1u);
    EXPECT_EQ(one->children[0].children[1].text("name"), "s");
    EXPECT_EQ(rtDialogFindWindow(document, "two")->children[0].text("disabled"), "yes");
    // An empty name means the first window of the document, while a name that is not there gives
    // null and not the first one.
    EXPECT_EQ(rtDialogFindWindow(document, ""), one);
    EXPECT_EQ(rtDialogFindWindow(document, "three"), nullptr);

    // Constants stay for the process: a name of its own for each run of this test.
    static int runs = 0;
    const std::string mine = "#Mine" + std::to_string(++runs);
    std::string unknown;
    EXPECT_FALSE(rtDialogFlags("#DG_Text_Right|" + mine, &flags, &unknown));
    // The unknown name comes back without the known one before it, so an error can say exactly
    // which constant is missing.
    EXPECT_EQ(unknown, mine);
    rtDialogSetConstant(mine, 0x200);
    EXPECT_TRUE(rtDialogFlags("#DG_Text_Right|" + mine, &flags));
    // `#DG_Text_Right` contributes 0x1 and the new constant 0x200. The same text was refused
    // before the constant was set, so names are looked up at the time of the call.
    EXPECT_EQ(flags, 0x201);
    int64_t any = 0;
    // Spaces around the name are ignored, which is what lets definitions write " | " between
    // flags.
    EXPECT_TRUE(rtDialogConstant(" #DG_Any ", &any));
    EXPECT_EQ(any, -1);
}

// A tree of leaves with fixed needs, measured and placed in a window area.
struct Laid {
    // Layout nodes reach their element through `node`, so the document has to live as long as the
    // tree and is handed back together with it.
    DialogDocument document;
    DialogLayoutNode root;
};

// `leafW` and `leafH` stand in for the sizes real controls would ask for, which keeps the expected
// numbers free of fonts and themes. `EXPECT_TRUE` is used because the fatal `ASSERT_` macros need
// a function returning void; after a failed parse, `at(0)` throws and ends the test there.
Laid layOut(const std::string& xml, int leafW, int leafH, DialogRect area) {
    Laid laid;
    std::string message;
    int line = 0;
    EXPECT_TRUE(rtDialogParse(xml, &laid.document, &message, &line)) << message;
    laid.root = rtDialogLayoutTree(laid.document.windows.at(0));
    rtDialogLayoutLeaves(laid.root, [&](DialogLayoutNode& leaf) {
        // Spacers ask for nothing of their own, so only a written width or height gives them a
        // size.
        if (leaf.node->element == "empty") return;
        leaf.needW = leafW;
        leaf.needH = leafH;
    });
    // Measuring works out the size each box needs from its leaves; arranging then places the boxes
    // in the area and hands out what is left. Needs set after this call would not count.
    rtDialogLayoutMeasure(laid.root);
    rtDialogLayoutArrange(laid.root, area);
    return laid;
}

// The order is that of the leaves in the definition, spacers included, so an expected list has an
// entry for `<empty>` too. A panel counts as one leaf and its tabs do not appear.
std::vector<DialogRect> leafRects(DialogLayoutNode& root) {
    std::vector<DialogRect> out;
    rtDialogLayoutLeaves(root, [&](DialogLayoutNode& leaf) { out.push_back(leaf.rect); });
    return out;
}

TEST(DialogLayout, BoxesShareExtraSpaceAsTheirExpansionSays) {
    struct Case {
        const char* what;
        const char* xml;
        DialogRect area;
        int sizeW, sizeH;
        std::vector<DialogRect> rects;
    };
    // With 40x20 leaves and the default spacing of 5, the first case needs 20 + 5 + 20 = 45 of 75,
    // so each child gets 15 of the spare 30 and is 35 high. In the spacer case 40 + 5 + 0 + 5 + 60
    // = 110 of 200 leaves 90 for the spacer. The equal case needs 70 + 5 + 70 = 145 but has 100:
    // nothing shrinks, and the second child runs past the edge. A written size is a minimum: 0x10
    // is 16, below the leaf's 20, so the height stays 20.
    const Case cases[] = {
        {"vbox, every child grows",
         "<window><vbox><text/><text/></vbox></window>",
         {0, 0, 100, 75},
         40,
         45,
         {{0, 0, 100, 35}, {0, 40, 100, 35}}},
        {"vbox, the second child takes all",
         "<window><vbox expand='item:2'><text/><text/></vbox></window>",
         {10, 10, 100, 75},
         40,
         45,
         {{10, 10, 100, 20}, {10, 35, 100, 50}}},
        {"vbox, nobody grows",
         "<window><vbox expand='no' spacing='0'><text/><text/></vbox></window>",
         {0, 0, 50, 100},
         40,
         40,
         {{0, 0, 50, 20}, {0, 20, 50, 20}}},
        {"hbox, a spacer pushes a button right",
         "<window><hbox expand='item:2'><text/><empty/><button width='60'/></hbox></window>",
         {0, 0, 200, 20},
         110,
         20,
         {{0, 0, 40, 20}, {45, 0, 90, 20}, {140, 0, 60, 20}}},
        {"hbox, equal sizes",
         "<window><hbox expand='equal'><text width='10'/><text width='70'/></hbox></window>",
         {0, 0, 100, 20},
         145,
         20,
         {{0, 0, 70, 20}, {75, 0, 70, 20}}},
        {"a leading zero is decimal, 0x hexadecimal",
         "<window><vbox><button width='060' height='0x10'/></vbox></window>",
         {0, 0, 0, 0},
         60,
         20,
         {{0, 0, 60, 20}}},
        {"empty keeps its minimum",
         "<window><vbox expand='no'><empty height='10'/><text/></vbox></window>",
         {0, 0, 40, 35},
         40,
         35,
         {{0, 0, 40, 10}, {0, 15, 40, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Laid laid = layOut(c.xml, 40, 20, c.area);
        // The measured size is what the content needs and does not depend on the area: the first
        // case reports 40x45 although it is placed in 100x75.
        EXPECT_EQ(laid.root.sizeW, c.sizeW);
        EXPECT_EQ(laid.root.sizeH, c.sizeH);
        std::vector<DialogRect> rects = leafRects(laid.root);
        // Stops here on a mismatch, since the loop below indexes both lists.
        ASSERT_EQ(rects.size(), c.rects.size());
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_EQ(rects[i], c.rects[i]) << i << ": " << rects[i].x << "," << rects[i].y << " "
                                            << rects[i].w << "x" << rects[i].h;
        }
    }
}

TEST(DialogLayout, GridColumnsSpansAndGrowth) {
    // Two columns; the second grows; a label spanning both is wider than they are together.
    Laid laid = layOut(
        "<window><gridbox columns='2' colexpand='item:2' rowexpand='item:3'>"
        "<empty width='54'/><text/>"
        "<text colspan='2' width='150'/>"
        "<empty/><editor height='60'/>"
        "</gridbox></window>",
        40, 20, {0, 0, 300, 200});
    // The window adds no layout node of its own: the root of the tree is already the grid, so the
    // column widths can be read from it directly.
    DialogLayoutNode& grid = laid.root;
    ASSERT_EQ(grid.colW.size(), 2u);
    // The span widens the growing column: 54 + 5 + 91 = 150.
    EXPECT_EQ(grid.colW[0], 54);
    EXPECT_EQ(grid.colW[1], 91);
    EXPECT_EQ(grid.sizeW, 150);
    // The rows are as high as their highest cell: 20, 20 and the editor's 60, with two gaps of 5,
    // which makes 110.
    EXPECT_EQ(grid.sizeH, 20 + 5 + 20 + 5 + 60);
    std::vector<DialogRect> rects = leafRects(grid);
    ASSERT_EQ(rects.size(), 5u);
    EXPECT_EQ(rects[0], (DialogRect{0, 0, 54, 20}));
    // The second column starts at 54 + 5 = 59 and takes the remaining 300 - 59 = 241, while the
    // first keeps its 54.
    EXPECT_EQ(rects[1], (DialogRect{59, 0, 241, 20}));
    EXPECT_EQ(rects[2], (DialogRect{0, 25, 300, 20}));
    // The third row takes the extra height.
    EXPECT_EQ(rects[4], (DialogRect{59, 50, 241, 150}));

    // A cell that does not fit the rest of its row starts the next one.
    Laid wrapped =
        layOut("<window><gridbox columns='3'><text/><text colspan='3'/><text/></gridbox></window>",
               10, 10, {0, 0, 0, 0});
    // The first text leaves two free columns and the next one wants three, so it moves to row 1.
    // It fills that row, and the last text begins row 2.
    EXPECT_EQ(wrapped.root.cellRow, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(wrapped.root.cellCol, (std::vector<int>{0, 0, 0}));
}

// A fixed box puts each child at its x and y with the child's own size (never stretched), and is
// as large as its children reach; around it the boxes work as ever. A panel is one leaf of its
// window; each tab is a page of its own, laid out from its corner.
TEST(DialogLayout, FixedBoxesAndTabPages) {
    // The area starts at 8, 9 and not at the origin, so a position that forgets to add the corner
    // of its box shows up.
    Laid laid = layOut(
        "<window><vbox spacing='4' expand='no'>"
        "<fixed><button width='120' height='28' x='325' y='7'/>"
        "<text width='40' height='20' x='-3' y='0'/>"
        "<vbox x='10' y='40'><text/><text/></vbox></fixed>"
        "<text/></vbox></window>",
        30, 10, {8, 9, 600, 400});
    // The inner box keeps its width of 30 and its default spacing of 5, because a fixed box does
    // not stretch its children. The last text does get the full 600: `expand='no'` stops growth
    // along the outer box only, not across it.
    EXPECT_EQ(leafRects(laid.root),
              (std::vector<DialogRect>{{8 + 325, 9 + 7, 120, 28},
                                       {8 - 3, 9, 40, 20},
                                       {8 + 10, 9 + 40, 30, 10},
                                       {8 + 10, 9 + 40 + 10 + 5, 30, 10},
                                       // below the fixed box, which reaches to y 40 + 25
                                       {8, 9 + 65 + 4, 600, 10}}));
    // The button reaches furthest right, 325 + 120 = 445; the inner box reaches furthest down, 40
    // + 25 = 65.
    EXPECT_EQ(laid.root.children[0].sizeW, 445);
    EXPECT_EQ(laid.root.children[0].sizeH, 65);

    Laid paged = layOut(
        "<window><fixed><panel name='p' x='10' y='10' width='435' height='308'>"
        "<tab name='one' text='@One'><fixed><string x='170' y='10' width='130' height='23'/>"
        "</fixed></tab><tab name='two'/></panel></fixed></window>",
        0, 0, {0, 0, 0, 0});
    // The string on the first tab is missing from this list, since a page is not part of the
    // window's own layout.
    EXPECT_EQ(leafRects(paged.root), (std::vector<DialogRect>{{10, 10, 435, 308}}));
    const DialogNode& panel = paged.document.windows[0].children[0].children[0];
    ASSERT_EQ(panel.children.size(), 2u);
    // A tab is given to the layout like a window of its own. Its positions therefore count from
    // the page's corner: x is 170, not 10 + 170.
    DialogLayoutNode page = rtDialogLayoutTree(panel.children[0]);
    rtDialogLayoutMeasure(page);
    rtDialogLayoutArrange(page, {0, 0, 0, 0});
    EXPECT_EQ(leafRects(page), (std::vector<DialogRect>{{170, 10, 130, 23}}));
    // A tab may be empty, unlike a window or a panel, and measures as zero.
    DialogLayoutNode empty = rtDialogLayoutTree(panel.children[1]);
    rtDialogLayoutMeasure(empty);
    EXPECT_EQ(empty.sizeW, 0);
}

}  // namespace

namespace {

// The path comes from the build, so these tests read the source tree itself and do not depend on
// the directory they are started in.
const std::string kDialogSources = std::string(KV_SOURCE_DIR) + "/resources/dialogs/";

std::string sourceText(const std::string& name) {
    return kvtest::readFile(kDialogSources + name + ".xml");
}

// A failed read is reported with its message and line but does not stop the caller, which still
// gets the document back.
DialogDocument read(const std::string& name, const std::string& xml) {
    DialogDocument document;
    std::string message;
    int line = 0;
    EXPECT_TRUE(rtDialogParse(xml, &document, &message, &line))
        << name << ": " << rtDialogErrorText(message, line);
    return document;
}

DialogDocument readSource(const std::string& name) { return read(name, sourceText(name)); }

TEST(DialogLayout, EveryEmbeddedDefinitionReads) {
    // The window tests open what the program carries; here every definition of the embedded
    // table goes through the reader without a display, and the table is checked to hold each
    // source file as it stands, so that a broken or missing definition fails here too.
    std::set<std::string> sources;
    // Only files directly in the directory count; the name without ".xml" is the name used in the
    // table.
    for (const auto& entry : std::filesystem::directory_iterator(kDialogSources))
        if (entry.path().extension() == ".xml") sources.insert(entry.path().stem().string());
    const std::vector<std::string> names = rtDialogDefinitionNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), sources);
    // Putting the names in a set hides repeats: a table of a, a, b equals the files a, b as sets,
    // and only the counts 3 and 2 tell them apart.
    EXPECT_EQ(names.size(), sources.size()) << "a name twice in the table";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string xml = rtDialogDefinition(name);
        // Compares the whole text, so an embedded copy that is out of step with its source file
        // fails even when it still parses.
        EXPECT_EQ(xml, sourceText(name));
        EXPECT_FALSE(read(name, xml).windows.empty());
    }
}

// Field name -> the name (or, for a label without one, the text) of the control that labels it.
std::map<std::string, std::string> labelsOf(const DialogNode& window) {
    std::map<std::string, std::string> out;
    for (const auto& [field, label] : rtDialogFieldLabels(window))
        out[field->text("name")] =
            label->text("name").empty() ? label->text("text") : label->text("name");
    return out;
}

}  // namespace

TEST(DialogLabels, ALabelBesideOrAboveNamesItsField) {
    struct Case {
        const char* what;
        const char* xml;
        std::map<std::string, std::string> expected;
    };
    // In the first case "near" ends at 60 + 35 = 95, a gap of 5 before the field at 100, while
    // "far" leaves 60. In the second, the text above ends at -20, which is 30 above the field and
    // too far; in the third the gap is 1. In the grid, an `<empty>` before the field lets the
    // option in the row above name it. In the last case the first page's text would sit just left
    // of the combo box if both pages shared one set of positions.
    const Case cases[] = {
        {"beside in a fixed box, the nearest of two, whatever the document order",
         "<window><fixed><string name='f' x='100' y='10' width='50' height='20'/>"
         "<text name='far' text='Far:' x='0' y='10' width='40' height='20'/>"
         "<text name='near' text='Порт:' x='60' y='10' width='35' height='20'/></fixed></window>",
         {{"f", "near"}}},
        {"a text right of the field or too far away names nothing",
         "<window><fixed><string name='f' x='0' y='10' width='50' height='20'/>"
         "<text text='right' x='60' y='10' width='40' height='20'/>"
         "<text text='above, far' x='0' y='-40' width='40' height='20'/></fixed></window>",
         {}},
        {"above, when nothing stands beside; a check box without a caption too",
         "<window><fixed><text name='t' text='通知地址' x='15' y='0' width='400' height='22'/>"
         "<string name='f' x='15' y='23' width='390' height='23'/>"
         "<text name='c' text='Copie :' x='0' y='60' width='100' height='20'/>"
         "<checkbox name='box' x='110' y='60' width='20' height='20'/>"
         "<checkbox name='captioned' text='€ TLS' x='110' y='90' width='90' height='20'/>"
         "</fixed></window>",
         {{"f", "t"}, {"box", "c"}}},
        {"a grid: the cell before, else the option above",
         "<window><gridbox columns='2'><text name='l' text='שם:'/><string name='a'/>"
         "<option name='o' colspan='2' text='Proxy 🌍'/><empty/><string name='b'/>"
         "</gridbox></window>",
         {{"a", "l"}, {"b", "o"}}},
        {"each tab page on its own: a label of one page never names a field of another",
         "<window><fixed><panel name='p' x='0' y='0' width='300' height='200'>"
         "<tab name='one'><fixed><text name='t1' text='Eins' x='0' y='0' width='50' "
         "height='20'/></fixed></tab>"
         "<tab name='two'><fixed><combobox name='c2' x='60' y='0' width='50' height='20'/>"
         "<text name='t2' text='Zwei' x='0' y='30' width='50' height='20'/></fixed></tab>"
         "</panel></fixed></window>",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogDocument document;
        std::string message;
        int line = 0;
        ASSERT_TRUE(rtDialogParse(c.xml, &document, &message, &line)) << message;
        // The whole map is compared, so a pair too many fails like a missing one; this is how the
        // two cases with an empty map prove that nothing was paired.
        EXPECT_EQ(labelsOf(document.windows[0]), c.expected);
    }
}

TEST(DialogLabels, EveryFieldOfTheProgramsWindowsHasItsLabel) {
    // The document is a temporary that ends with this line, which works because `labelsOf` returns
    // copies and no pointers into it.
    const std::map<std::string, std::string> settings = labelsOf(readSource("settings").windows[0]);
    const std::map<std::string, std::string> expected = {
        {"strAccountUsername", "txtUsername"},
        {"strAccountPassword", "txtAccountPassword"},
        {"strCommAddress", "txtNotificationAddress"},
        {"cboLanguage", "txtLanguage"},
        {"strLocalPassword", "txtPassword"},
        {"strLocalPasswordRepeat", "txtRepeatPassword"},
        {"strKeyFileFolder", "txtSelectStorageLocation"},
        {"strSmtpServer", "txtOutgoingServer"},
        {"strSmtpPort", "txtPort"},
        {"strSenderAddress", "txtSenderAccount"},
        {"strReturnAddress", "txtReturnAddress"},
        {"strSmtpUsername", "txtEmailUsername"},
        {"strSmtpPassword", "txtEmailPassword"},
        {"chkCopyToSender", "txtSendMeACopy"},
        {"edtSignature", "txtSignatureText"},
    };
    // Moving or renaming a control in the definition can change these pairs, because they are
    // found from names and positions and not written in the XML.
    EXPECT_EQ(settings, expected);
    const std::map<std::string, std::string> compose = labelsOf(readSource("compose").windows[0]);
    EXPECT_EQ(compose, (std::map<std::string, std::string>{
                           {"compose.to", "compose.toLabel"},
                           {"compose.cc", "compose.ccLabel"},
                           {"compose.subject", "compose.subjectLabel"},
                           {"compose.reminder", "compose.reminderLabel"},
                           {"compose.attachments", "compose.attachmentsLabel"},
                           {"compose.editor", "compose.messageLabel"},
                       }));
    // Two of the fields are named by option buttons, by the same rule as the grid case above.
    EXPECT_EQ(labelsOf(readSource("getProxy").windows[0]),
              (std::map<std::string, std::string>{{"strProxyURL", "cboProxy2"},
                                                  {"strProxyPACURL", "cboProxy3"},
                                                  {"strProxyUsername", "txtProxyUsername"},
                                                  {"strProxyPassword", "txtProxyPassword"}}));
    // The wizard draws its labels: they pair with the fields all the same.
    const DialogDocument wizard = readSource("wizard");
    // Must hold before `windows[1]` is used below.
    ASSERT_EQ(wizard.windows.size(), 2u);
    // These labels have no name, so their text appears instead. It is the "@" key as written,
    // since reading a definition does not look up translations.
    EXPECT_EQ(labelsOf(wizard.windows[1]),
              (std::map<std::string, std::string>{{"cboWizardProvider", "@Config.ChooseProvider"},
                                                  {"strWizardUrl", "@Config.ProviderUrl"},
                                                  {"strWizardAccount", "@Config.Username"},
                                                  {"strWizardPassword", "@Config.Password"}}));
    const std::map<std::string, std::string> reader = labelsOf(readSource("reader").windows[0]);
    // Only this one pair is pinned for the reading window; `at` throws when the field has no
    // label, which fails the test as well.
    EXPECT_EQ(reader.at("reader.attachments"), "reader.attachmentsLabel");
}

// Shared state of the windowing layer's modules (not for use outside src/platform/gui).
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui/gui_core.h"

namespace rt::gui {

// The next handle of any kind; never repeats.
int64_t nextHandle();

// Objects addressed by a caller's number or by their handle.
template <class T>
class ObjectTable {
  public:
    // Stores the object under `number` (or a new handle for -1) and returns it. The caller frees a
    // previous object of the same number first.
    T* add(int64_t number, std::unique_ptr<T> object) {
        int64_t handle = nextHandle();
        object->handle = handle;
        object->id = number == -1 ? handle : number;
        if (number != -1) numbers_[number] = handle;
        T* raw = object.get();
        objects_[handle] = std::move(object);
        return raw;
    }
    T* find(int64_t idOrHandle) const {
        if (idOrHandle < 0) return nullptr;
        int64_t handle = idOrHandle;
        if (idOrHandle < kGuiHandleBase) {
            auto n = numbers_.find(idOrHandle);
            if (n == numbers_.end()) return nullptr;
            handle = n->second;
        }
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second.get();
    }
    // Removes the object; the caller has released what it holds.
    void remove(int64_t handle) {
        auto it = objects_.find(handle);
        if (it == objects_.end()) return;
        int64_t id = it->second->id;
        if (id != handle) {
            auto n = numbers_.find(id);
            if (n != numbers_.end() && n->second == handle) numbers_.erase(n);
        }
        objects_.erase(it);
    }
    std::vector<T*> all() const {
        std::vector<T*> out;
        for (auto& [h, o] : objects_) out.push_back(o.get());
        return out;
    }
    bool empty() const { return objects_.empty(); }

  private:
    std::map<int64_t, std::unique_ptr<T>> objects_;
    std::map<int64_t, int64_t> numbers_;
};

struct Event {
    int type = 0;
    int subType = 0;
    int64_t object = 0;
    int64_t menuId = 0;
    int64_t window = 0;
    int dropKind = 0;
    std::string dropFiles;
};

struct WindowRec {
    int64_t id = 0;
    int64_t handle = 0;
    GtkWidget* window = nullptr;   // the toplevel
    GtkWidget* vbox = nullptr;     // menu bar above the gadget area
    GtkWidget* overlay = nullptr;  // gadget area plus the input blocker
    GtkWidget* layout = nullptr;   // the gadget area (GtkLayout)
    GtkWidget* blocker = nullptr;  // input-only box shown while input is disabled
    GtkWidget* menuBar = nullptr;
    GtkCssProvider* css = nullptr;
    GtkCssProvider* layoutCss = nullptr;
    int flags = 0;
    int innerW = 0, innerH = 0;          // last known inner size
    int reportedW = -1, reportedH = -1;  // size of the last size event
    int posX = 0, posY = 0;
    int minW = -1, minH = -1, maxW = -1, maxH = -1;
    bool inputDisabled = false;
    bool colourSet = false;
    uint32_t colour = 0;
    int state = 0;
    bool appMenu = false;
    bool drawn = false;                // a frame was painted since the window was last shown
    std::map<int, int64_t> shortcuts;  // key code | modifiers -> menu id
};

enum class GadgetKind {
    Text,
    String,
    Button,
    CheckBox,
    Option,
    ComboBox,
    ProgressBar,
    Image,
    ListIcon,
    Editor,
    Panel,
    Container,
    HyperLink,
    Canvas,
    WebView
};

struct ListColumn {
    std::string title;
    int width = 0;
    bool hidden = false;
};

struct ListCell {
    std::string text;
    int64_t front = -1;  // colour or -1
    int64_t back = -1;
};

struct ListData {
    std::vector<ListColumn> columns;
    std::vector<std::vector<ListCell>> rows;
    GtkListStore* store = nullptr;  // owned by the tree view
};

struct WebData;  // web_view.cpp

struct GadgetRec {
    int64_t id = 0;
    int64_t handle = 0;
    GadgetKind kind = GadgetKind::Text;
    int64_t window = 0;             // handle of the window
    int64_t container = 0;          // handle of the panel or container it sits in, 0 = the window
    GtkWidget* outer = nullptr;     // the widget placed in the gadget list
    GtkWidget* inner = nullptr;     // the working widget (entry, tree view, label, ...)
    GtkWidget* label = nullptr;     // label of text and link gadgets
    GtkCssProvider* css = nullptr;  // on the working widget
    GtkCssProvider* outerCss = nullptr;  // on the placed widget, when it differs
    GtkWidget* parentLayout = nullptr;   // the gadget list it was created in
    GtkWidget* ownLayout = nullptr;      // container: its own gadget list
    int x = 0, y = 0, w = 0, h = 0;
    int flags = 0;
    std::string name;
    int quiet = 0;  // > 0 while the program changes the gadget: no events
    int64_t front = -1, back = -1;
    uint32_t hover = 0;
    bool hovered = false;
    std::string fontCss;
    int rangeMin = 0, rangeMax = 100, value = 0;
    int64_t group = 0;                   // option group
    GtkWidget* noneOption = nullptr;     // hidden member selected when no option is
    cairo_surface_t* surface = nullptr;  // image shown, or the canvas picture
    std::vector<GtkWidget*> pages;       // panel tabs (GtkLayout each)
    std::unique_ptr<ListData> list;
    std::shared_ptr<WebData> web;
    bool dropFiles = false;
    bool accessibleButton = false;  // offered to assistive technology as a push button
    std::string accessibleName;     // the program's name for assistive technology ("" none)
    bool pressedByPointer = false;  // its last click, left or right, came from the mouse (not a
                                    // key or an AT)
    int64_t labelledBy = 0;         // handle of the text gadget that names it, 0 none
    // The button of the mouse press that clicked it last and where that was on the screen (0: a
    // release, a key or an AT clicked it); a menu the press opens waits for its release.
    guint pressButton = 0;
    double pressX = 0, pressY = 0;
};

struct MenuRec {
    int64_t id = 0;
    int64_t handle = 0;
    bool bar = false;
    int64_t window = 0;            // handle of the window it belongs to (0 = none yet)
    GtkWidget* widget = nullptr;   // GtkMenuBar or GtkMenu
    GtkWidget* current = nullptr;  // GtkMenu receiving items (bar: the last title's)
    std::vector<std::pair<int64_t, GtkWidget*>> items;  // id, item (separators: id 0, null)
    std::vector<std::string> texts;
    int64_t popupWindow = 0;  // window of the pop-up shown last
    // The mouse press that opened the pop-up, while its release is still to come (0: none), and
    // where it was on the screen.
    guint openingButton = 0;
    double openingX = 0, openingY = 0;
};

// One level of the gadget-list stack.
struct GadgetList {
    int64_t window = 0;     // window handle
    int64_t container = 0;  // panel or container handle, 0 = the window's own area
    GtkWidget* layout = nullptr;
};

struct GuiState {
    bool initCalled = false;
    bool available = false;
    bool commandLine = false;
    bool mainSet = false;
    std::thread::id mainThread;
    std::string appName = "kessvo";
    ObjectTable<WindowRec> windows;
    ObjectTable<GadgetRec> gadgets;
    ObjectTable<MenuRec> menus;
    std::vector<GadgetList> lists;
    int64_t optionGroup = 0;  // group that the next option joins, 0 = a new one
    GtkWidget* optionLayout = nullptr;
    int64_t lastOptionHandle = 0;
    int64_t activeWindow = 0;  // handle, 0 = none
    int64_t defaultFont = 0;
    std::deque<Event> queue;
    Event current;
    GtkCssProvider* appCss = nullptr;
};

GuiState& state();

// True on the windows' thread with a display; logs a refusal otherwise.
bool usable(const char* operation);

// Records: null when the id is not a live object of that kind (or off the windows' thread).
WindowRec* findWindow(int64_t window);
GadgetRec* findGadget(int64_t gadget);
MenuRec* findMenu(int64_t menu);
// The window record of a widget's toplevel, null when it is not one of ours.
WindowRec* windowOfWidget(GtkWidget* widget);
// The gadget a widget belongs to (the widget or an ancestor), null when none.
GadgetRec* gadgetOfWidget(GtkWidget* widget);

// Appends an event.
void postEvent(const Event& event);
void postGadgetEvent(GadgetRec* gadget, int subType);
void postMenuEvent(int64_t windowHandle, int64_t menuId);
void postWindowEvent(WindowRec* window, int type);

// A static type of ours derived from a toolkit type (a widget or accessible told apart), made
// once by the caller's first call.
inline GType registerType(GType parent, const char* name, guint16 classSize,
                          GClassInitFunc classInit, guint16 instanceSize,
                          GInstanceInitFunc instanceInit = nullptr) {
    GTypeInfo info{};
    info.class_size = classSize;
    info.class_init = classInit;
    info.instance_size = instanceSize;
    info.instance_init = instanceInit;
    return g_type_register_static(parent, name, &info, GTypeFlags(0));
}

// Handle of an object as a signal's user data, and back.
inline gpointer handleData(int64_t handle) {
    return reinterpret_cast<gpointer>(handle);
}
inline int64_t dataHandle(gpointer data) {
    return reinterpret_cast<int64_t>(data);
}

// Colour helpers.
std::string cssColour(uint32_t colour);  // "#rrggbb"
void setCss(GtkWidget* widget, GtkCssProvider** provider, const std::string& css);

// Per-thread record of the open drawing (paint.cpp) and the canvas picture of a gadget.
cairo_surface_t* canvasSurface(int64_t gadget);
void canvasChanged(int64_t gadget);

// Surface of an image (images.cpp); null when it is not an image. The surface stays valid while
// the caller holds the returned reference (release with cairo_surface_destroy).
cairo_surface_t* imageSurfaceRef(int64_t image);
// Registers a surface as a new image (takes the reference).
int64_t addImageSurface(int64_t number, cairo_surface_t* surface, int depth);

// Release every image / font (rtGuiReleaseAll).
void releaseAllImages();
void releaseAllFonts();

// Pango description of a font (fonts.cpp), null when it is not a font. Owned by the caller.
PangoFontDescription* fontDescription(int64_t font);
std::string fontCss(int64_t font);

// Windows, gadgets and web views released by the window module when a window closes.
void releaseGadget(GadgetRec* gadget);
void releaseWebData(GadgetRec* gadget);
// True when `event`, come to the toplevel `window`, is a press that a web view of it passed to
// its page and the engine now hands back unused while another gadget has the focus: the view
// has taken it back (it lets that press go by, and would let the next one go by instead), and
// no other gadget is to see it. A press without a time stamp is never taken for one.
bool pressReturnsToItsView(GtkWidget* window, GdkEventKey* event);
void forgetWindowMenus(int64_t windowHandle);

// Asks for the inner size again, after the menu bar changed its height (windows.cpp).
void keepInnerSize(WindowRec* window, int width, int height);

// Key handling of a window (menus.cpp): true when a shortcut took the key.
bool handleShortcut(WindowRec* window, GdkEventKey* event);
int shortcutCode(GdkEventKey* event);

#ifdef KV_TEST_HOOKS
// Scripted answers and the record of what was shown (test_hooks.cpp; test builds only).
bool takeMsgBoxAnswer(int* answer);
bool takeChooserAnswer(std::vector<std::string>* paths);
bool takePrintFile(std::string* path);
struct ShownRecord {
    std::string kind, title, text;
    int flags = 0;
    int answer = 0;
    std::vector<std::string> paths;
};
void recordShown(const ShownRecord& record);
#endif

// Gadget helpers (gadgets.cpp).
void applyGadgetStyle(GadgetRec* gadget);
// Gives assistive technology the gadget's name as it stands now (gadget_ops.cpp): the program's
// own, else its label's text, else its caption (a caption of symbols only: its tip), else the tip
// of a picture. Runs whenever one of them changes.
void refreshAccessibleName(GadgetRec* gadget);
// Makes `window` an alert for assistive technology that says `text`, shown by `label`, as its
// description: the label is tied to it as the description's source (windows.cpp). A screen reader
// reads an alert's labels that describe nothing and then its description too; the tie keeps the
// text from being said twice.
void describeAlert(GtkWidget* window, GtkWidget* label, const std::string& text);
void connectClicks(GadgetRec* gadget, GtkWidget* widget);
void handleDrop(GadgetRec* gadget, const std::vector<std::string>& uris);

// Creates the web view of a gadget (web_view.cpp).
GtkWidget* createWebWidget(GadgetRec* gadget);
// Drops the views' shared context once no view is left (rtGuiReleaseAll).
void releaseWebContext();
std::string webGetUrl(GadgetRec* gadget);

// List gadget internals (list_gadget.cpp).
GtkWidget* createListWidget(GadgetRec* gadget, const std::string& title, int width);
void listAddRow(GadgetRec* gadget, int position, const std::string& text);
void listRemoveRow(GadgetRec* gadget, int row);
void listClear(GadgetRec* gadget);
int listCurrentRow(GadgetRec* gadget);
// The place of the current row (of its first column) in the window that draws the rows; false
// when no row is current.
bool listCurrentRowArea(GadgetRec* gadget, GdkWindow** window, GdkRectangle* area);
void listSelectOnly(GadgetRec* gadget, int row);
int listRowSelected(GadgetRec* gadget, int row);
void listSetRowSelected(GadgetRec* gadget, int row, bool selected);
std::string listCellText(GadgetRec* gadget, int row, int column);
void listSetCellText(GadgetRec* gadget, int row, int column, const std::string& text);

}  // namespace rt::gui

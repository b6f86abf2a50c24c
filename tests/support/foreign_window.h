// Another program's window on the test's X display, reached as a person would reach it: found by
// the process that owns it, looked at, clicked (the XTest extension, whose library is
// looked up at run time as the toolkit's test hooks do) and closed through its close
// box (the window manager's WM_DELETE_WINDOW). Needs the toolkit initialised on an X display.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace kvtest {

inline Display* testDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

// A window property of 32-bit items ("CARDINAL", "WINDOW"); empty when the window has none.
inline std::vector<unsigned long> windowProperty(Display* x, Window window, const char* name) {
    std::vector<unsigned long> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 4096, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
}

// The window's title (UTF-8), "" when it has none.
inline std::string windowTitle(Window window) {
    Display* x = testDisplay();
    std::string title;
    if (!x || !window) return title;
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(x, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 8)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    gdk_x11_display_error_trap_pop_ignored(display);
    return title;
}

// The first shown top-level window of process `pid` the window manager lists that is at least
// `minWidth` wide and, unless `title` is empty, has that title; 0 when none.
inline Window windowOfProcess(int pid, int minWidth = 0, const std::string& title = "") {
    Display* x = testDisplay();
    if (!x) return 0;
    // A listed window may be gone by the time it is asked: that error is no fault of the test.
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    Window found = 0;
    for (unsigned long window : windowProperty(x, DefaultRootWindow(x), "_NET_CLIENT_LIST")) {
        const std::vector<unsigned long> owner = windowProperty(x, window, "_NET_WM_PID");
        XWindowAttributes attributes{};
        if (!owner.empty() && int(owner[0]) == pid &&
            XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable &&
            attributes.width >= minWidth && (title.empty() || windowTitle(window) == title)) {
            found = window;
            break;
        }
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return found;
}

// Clicks at (x, y) of the window's content; false without the XTest extension's library.
inline bool clickForeignWindow(Window window, int x, int y) {
    using Button = int (*)(Display*, unsigned int, Bool, unsigned long);
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    static void* xtest = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    const auto button =
        xtest ? reinterpret_cast<Button>(dlsym(xtest, "XTestFakeButtonEvent")) : nullptr;
    const auto motion =
        xtest ? reinterpret_cast<Motion>(dlsym(xtest, "XTestFakeMotionEvent")) : nullptr;
    Display* display = testDisplay();
    if (!display || !window || !button || !motion) return false;
    int rootX = 0, rootY = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY,
                               &child))
        return false;
    motion(display, -1, rootX, rootY, 0);
    button(display, 1, True, 0);
    button(display, 1, False, 0);
    XFlush(display);
    return true;
}

// What the close box does: the window manager asks the window to close.
inline bool closeForeignWindow(Window window) {
    Display* x = testDisplay();
    if (!x || !window) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(x, window, False, NoEventMask, &event) != 0;
    XFlush(x);
    return sent;
}

// A close request as the window manager's close box or a pager makes it: the manager is asked
// (_NET_CLOSE_WINDOW) and asks the window in turn. False without a manager that takes such
// requests.
inline bool askWindowManagerToClose(Window window) {
    Display* x = testDisplay();
    if (!x || !window ||
        !gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(),
                                             gdk_atom_intern_static_string("_NET_CLOSE_WINDOW")))
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // on the user's behalf
    const bool sent = XSendEvent(x, DefaultRootWindow(x), False,
                                 SubstructureRedirectMask | SubstructureNotifyMask, &event) != 0;
    XFlush(x);
    return sent;
}

// The colour (0xRRGGBB) the window shows at (x, y); -1 when it cannot be read.
inline long foreignWindowPixel(Window window, int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || !window) return -1;
    gdk_x11_display_error_trap_push(display);
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, window);
    GdkPixbuf* picture = foreign ? gdk_pixbuf_get_from_window(foreign, x, y, 1, 1) : nullptr;
    long colour = -1;
    if (picture) {
        const guchar* p = gdk_pixbuf_get_pixels(picture);
        colour = (long(p[0]) << 16) | (long(p[1]) << 8) | long(p[2]);
        g_object_unref(picture);
    }
    if (foreign) g_object_unref(foreign);
    gdk_x11_display_error_trap_pop_ignored(display);
    return colour;
}

// Saves what the window shows as a PNG file.
inline bool screenshotForeignWindow(Window window, const std::string& pngPath) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || !window) return false;
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, window);
    if (!foreign) return false;
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(foreign, 0, 0, gdk_window_get_width(foreign),
                                                    gdk_window_get_height(foreign));
    const bool saved =
        picture && gdk_pixbuf_save(picture, pngPath.c_str(), "png", nullptr, nullptr);
    if (picture) g_object_unref(picture);
    g_object_unref(foreign);
    return saved;
}

}  // namespace kvtest

// The moment a window leaves the screen as a person sees it: a thread of the test, on a
// connection to the X server of its own (XCB, which threads may use freely), watches the window
// manager's list of the windows it shows and notes when `window` is no longer among them
// (unmapped or destroyed). It sees the moment even while the program that owns the window is
// busy, or waits, in the same process as the test.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kvtest {

class WindowLeaveWatch {
  public:
    using Clock = std::chrono::steady_clock;

    // Watches `window` (an X window id) at the display the test runs at ($DISPLAY).
    explicit WindowLeaveWatch(uint32_t window) : window_(window) {
        watcher_ = std::thread([this] { watch(); });
    }
    ~WindowLeaveWatch() {
        done_ = true;
        watcher_.join();
    }
    WindowLeaveWatch(const WindowLeaveWatch&) = delete;
    WindowLeaveWatch& operator=(const WindowLeaveWatch&) = delete;

    // When the window left the manager's list; empty while it is listed (or nothing could be
    // watched).
    std::optional<Clock::time_point> left() const {
        std::lock_guard<std::mutex> hold(lock_);
        return left_;
    }

  private:
    void watch() {
        xcb_connection_t* x = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(x)) {
            xcb_disconnect(x);
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        const char* name = "_NET_CLIENT_LIST";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
        while (atom && !done_) {
            if (!listed(x, root, atom->atom)) {
                std::lock_guard<std::mutex> hold(lock_);
                left_ = Clock::now();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::free(atom);
        xcb_disconnect(x);
    }

    bool listed(xcb_connection_t* x, xcb_window_t root, xcb_atom_t list) const {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            x, xcb_get_property(x, 0, root, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        bool found = false;
        if (reply && reply->format == 32) {
            const auto* windows = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            for (int i = 0; i < count && !found; ++i) found = windows[i] == window_;
        }
        // No answer at all: the window cannot be judged gone.
        if (!reply) found = true;
        std::free(reply);
        return found;
    }

    const uint32_t window_;
    std::atomic<bool> done_{false};
    mutable std::mutex lock_;
    std::optional<Clock::time_point> left_;
    std::thread watcher_;
};

}  // namespace kvtest

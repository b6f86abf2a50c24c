// Common set-up of the window tests: the toolkit on the test's main thread, a clean queue and
// scripts for every case, and helpers that wait for conditions (an event arrived, the window
// was drawn, the toolkit has nothing left to do), never for a fixed time. A condition that does
// not come within the limit of the steps' watchdog fails the test that expected it.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/events.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/test_hooks.h"
#include "support/wait_limit.h"

namespace kvtest {

struct SeenEvent {
    int type = 0;
    int subType = 0;
    int64_t object = 0;
    int64_t menuId = 0;
    int64_t window = 0;
    std::string files;
};

class GuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!rt::rtGuiInit()) GTEST_SKIP() << "no display available for window tests";
        rt::rtTestClearAnswers();
        rt::rtTestClearShown();
        rt::rtEventClear();
    }
    void TearDown() override {
        if (rt::rtGuiAvailable()) rt::rtGuiReleaseAll();
    }

    // As long as a condition may take on a busy machine before the test gives up on it.
    static constexpr int kWaitLimitMs = kvtest::kWaitLimitMs;

    // Takes events until one of `type` arrives (others are kept in `skipped`) or `ms` pass.
    SeenEvent waitFor(int type, int ms = kWaitLimitMs) {
        gint64 deadline = g_get_monotonic_time() + gint64(ms) * 1000;
        while (g_get_monotonic_time() < deadline) {
            int t = rt::rtEventWaitTimeout(50);
            if (t == rt::kEventNone) continue;
            SeenEvent e{t,
                        rt::rtEventSubType(),
                        rt::rtEventObject(),
                        rt::rtEventMenuId(),
                        rt::rtEventWindow(),
                        rt::rtDropFiles()};
            if (t == type) return e;
            skipped.push_back(e);
        }
        return SeenEvent{};
    }

    // Takes gadget events until one of `gadget` of kind `subType` arrives: false when none came.
    bool gadgetEventCame(int64_t gadget, int subType) {
        for (SeenEvent e = waitFor(rt::kEventGadget); e.type == rt::kEventGadget;
             e = waitFor(rt::kEventGadget))
            if (e.object == gadget && e.subType == subType) return true;
        return false;
    }

    // Lets the toolkit work until `done` holds or `ms` pass (window managers answer late under
    // load); returns the last answer of `done` (see rtTestSettleUntil).
    static bool settleUntil(const std::function<bool()>& done, int ms = kWaitLimitMs) {
        return rt::rtTestSettleUntil(done, ms);
    }

    // Every event that what the test did so far raises: the toolkit handles all it has pending
    // (the test hooks hand their clicks, keys and typing to it at once) and the queue is emptied.
    std::vector<SeenEvent> drain() {
        std::vector<SeenEvent> out;
        while (int t = rt::rtEventPoll())
            out.push_back(SeenEvent{t, rt::rtEventSubType(), rt::rtEventObject(),
                                    rt::rtEventMenuId(), rt::rtEventWindow(), rt::rtDropFiles()});
        return out;
    }

    // Once the window has drawn itself as it stands, on screen: mapped by the window manager,
    // every gadget made so far laid out (a frame is drawn after its layout).
    static bool drawn(int64_t window) {
        return settleUntil([&] {
            const int64_t shot = rt::rtTestScreenshotImage(window);
            rt::rtImageFree(shot);
            return shot != 0;
        });
    }

    // Events of `type` among `events`.
    static size_t countOf(const std::vector<SeenEvent>& events, int type) {
        size_t n = 0;
        for (const SeenEvent& e : events) n += e.type == type ? 1 : 0;
        return n;
    }

    // Gadget events of one gadget among `events`.
    static std::vector<int> subTypesOf(const std::vector<SeenEvent>& events, int64_t gadget) {
        std::vector<int> out;
        for (const SeenEvent& e : events)
            if (e.type == rt::kEventGadget && e.object == gadget) out.push_back(e.subType);
        return out;
    }

    std::vector<SeenEvent> skipped;
};

}  // namespace kvtest

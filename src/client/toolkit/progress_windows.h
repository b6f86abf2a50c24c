// The two progress displays of the client.
//
// The library progress window (window 0 with a caption, a bar and a status line) stands behind
// the progress record every session gets: the library opens it at the start of a login, moves it
// while it works and closes it at the logout. Each callback lets the window handle one event, so
// it is repainted while the main thread is busy inside the library.
//
// The busy overlay is a small borderless bar over the window that started work on another thread
// (an update download, the wizard's requests, a password reset); its caller opens it, updates it
// on every pass of its own event loop and closes it when the work is done. One of each exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kessvo.h"

namespace kv::client {

// The fixed numbers of the library progress window and its gadgets.
enum : int64_t {
    kProgressWindow = 0,
    kProgressStatusLine = 0,
    kProgressBar = 1,
    kProgressCaption = 2,
};

int64_t ClientProgressBegin();
void ClientProgressPercent(int64_t context, int64_t percent);
void ClientProgressStatus(int64_t context, const char16_t* text);
void ClientProgressEnd(int64_t context);
// Fills the record with the four callbacks above. Returns 0.
int InitProgressCallbacks(ProgressCallbacks* record);

struct BusyOverlay {
    int64_t mode = 0;  // 0 self-running, 1 the caller's percentage, 2 endless cycle
    int64_t x = 0, y = 0, width = 0, height = 0;
    int64_t canvas = -1;
    int64_t parent = -1;
    int64_t ownerWindow = -1;
    int64_t window = -1;
    int64_t value = 0;
    std::string text;
    int64_t font = 0;
};
extern BusyOverlay busyOverlay;
// Time of the overlay's last automatic step (elapsed milliseconds, low 31 bits).
extern int64_t overlayTick;

// 0 when opened; non-zero (nothing changed) while an overlay is open.
int ProgressWindowOpen(int mode, int width, int height, int64_t parent, const std::string& text);
// Advances or sets the bar and repaints it. Returns 0.
int ProgressWindowUpdate(int64_t percent);
// Closes the overlay and returns the record to the closed state. Returns 0.
int ProgressWindowClose();

// The overlay's next value at `nowMs` (elapsed milliseconds, low 31 bits), advancing `tick` when
// a timed step is taken; nothing when the bar is not to be repainted.
std::optional<int64_t> OverlayNextValue(int64_t mode, int64_t value, int64_t percent, int64_t nowMs,
                                        int64_t& tick);
// Width of the filled part of a bar `width` wide at `value` (limited to 0..100).
int OverlayBarWidth(int64_t width, int64_t value);
// Where the overlay stands: centred on the screen, or 20 units below the centre of the parent's
// content area.
struct OverlayPlace {
    int64_t x = 0, y = 0;
};
OverlayPlace OverlayPosition(int64_t width, int64_t height, bool hasParent, int64_t areaX,
                             int64_t areaY, int64_t areaWidth, int64_t areaHeight);

}  // namespace kv::client

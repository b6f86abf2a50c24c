// How many of the chosen attachments one container holds, as the library counted them.
//
// Readers find a container's header within its first 32,768 bytes, and every attachment adds a
// group of lines to it whose length depends on the file's name, its size and what zipping makes
// of it; the sender's certificate and the provider's enforced documents take their share. Only
// the library knows all of it: it refuses a set that does not fit with 86 before anything is
// registered, and tells how many of the attachments fit in the last progress status of the call
// (foundation/room_report.h). The client listens for that report around the call and names the
// count in its box: that many go, one more does not. The client itself refuses only more than
// kMaxAttachments (app/command_line.h), before any file is looked at.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/room_report.h"
#include "kessvo.h"

namespace kv::client {

// Listens, while it lives, to the progress reports of `session` on the calling thread (where
// the library makes them during a call), handing each on to `shown` (may be null) but the room
// report, which it keeps for the box instead of showing it. Made before a composition and dropped
// after it, on its thread; it puts `shown` back as the session's callbacks when it goes.
class RoomListener {
  public:
    RoomListener(int64_t session, const ProgressCallbacks* shown);
    ~RoomListener();
    RoomListener(const RoomListener&) = delete;
    RoomListener& operator=(const RoomListener&) = delete;

    // The room the library reported since the listener was made; none when it reported none.
    std::optional<RoomReport> heard() const { return heard_; }

  private:
    static int64_t begin();
    static void percent(int64_t context, int64_t value);
    static void status(int64_t context, const char16_t* text);
    static void end(int64_t context);

    int64_t session_;
    const ProgressCallbacks* shown_;
    RoomListener* outer_;
    std::optional<RoomReport> heard_;
    static thread_local RoomListener* active_;
    static const ProgressCallbacks kListening;
};

// The error box 86 for a composition the library refused for the header's room, with the count
// it reported (without a report, a library that does not tell it: the box without the counts).
void tellRoomRefused(const std::optional<RoomReport>& room);

}  // namespace kv::client

/*
 * Stands between the library's progress reports and the callbacks the client shows, keeping the
 * room report and passing the others on. The callbacks are static functions, so they find their
 * listener through the thread-local active_, which the constructor sets and the destructor puts
 * back. After a refusal, tellRoomRefused turns the kept report into a log line and an error box.
 */
#include "client/app/attachment_room.h"

#include <string>

#include "client/app/client_globals.h"
#include "client/app/library_binding.h"
#include "client/app/tell_user.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"

namespace kv::client {

thread_local RoomListener* RoomListener::active_ = nullptr;
const ProgressCallbacks RoomListener::kListening = {begin, percent, status, end};

RoomListener::RoomListener(int64_t session, const ProgressCallbacks* shown)
    : session_(session), shown_(shown), outer_(active_) {
    // Set before the callbacks are registered, so that the first report already finds its
    // listener. outer_ holds the previous one, so nested listeners must end in reverse order.
    active_ = this;
    program().library.kessvoSetProgressCallbacks(session_, &kListening);
}

RoomListener::~RoomListener() {
    // The shown callbacks go back first, while active_ still points to this listener.
    program().library.kessvoSetProgressCallbacks(session_, shown_);
    active_ = outer_;
}

int64_t RoomListener::begin() {
    const RoomListener* self = active_;
    // Without a begin callback to ask, the context is 0.
    return self && self->shown_ && self->shown_->begin ? self->shown_->begin() : 0;
}

void RoomListener::percent(int64_t context, int64_t value) {
    const RoomListener* self = active_;
    if (self && self->shown_ && self->shown_->percent) self->shown_->percent(context, value);
}

void RoomListener::status(int64_t context, const char16_t* text) {
    RoomListener* self = active_;
    if (!self) return;
    // The room report is for this program, not for the user's eyes: the box that follows tells it.
    RoomReport report;
    if (parseRoomReport(fromKessvoText(text), &report)) {
        // A later room report replaces an earlier one, so heard() gives the last.
        self->heard_ = report;
        return;
    }
    if (self->shown_ && self->shown_->status) self->shown_->status(context, text);
}

void RoomListener::end(int64_t context) {
    const RoomListener* self = active_;
    if (self && self->shown_ && self->shown_->end) self->shown_->end(context);
}

void tellRoomRefused(const std::optional<RoomReport>& room) {
    if (!room) {
        KV_LOG(kLogCrit, "main", 0, "The attachments do not fit one container header");
        tell::failure(kSdkTooManyAttachments);
        return;
    }
    KV_LOG(kLogCrit, "main", 0,
           std::to_string(room->chosen) + " attachments chosen; the container header holds " +
               std::to_string(room->fitting) + " of them");
    // The box takes the fitting count first, the log line the chosen one: with 55 chosen and room
    // for 40, it gets "40" and "55".
    tell::failure(kSdkTooManyAttachments, std::to_string(room->fitting),
                  std::to_string(room->chosen));
}

}  // namespace kv::client

// How a composition refused for the room in its container header (code 86) tells its host how
// many of the attachments fit: as the last status text of the call, handed to the host's
// progress display ("header room: 229 of 235 attachments fit"). The library writes it, the client
// reads it back to name the count in its box; a host that only shows the texts shows a sentence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

struct RoomReport {
    size_t fitting = 0;  // attachments that fit, with the body and the enforced documents
    size_t chosen = 0;   // attachments the composition was given
};

// The status text of `report`.
std::string roomReportText(const RoomReport& report);

// The report a status text carries: true when `text` is exactly such a text (decimal counts
// without sign or leading zeros, fitting below chosen).
bool parseRoomReport(std::string_view text, RoomReport* report);

}  // namespace kv

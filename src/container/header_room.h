// Room in the container header. Readers find the header within the file's first 32,768 bytes,
// and every entry adds a group of lines whose length depends on its name and on the digits of its
// offset, stored length and size; the header the parts really give decides whether a set goes.
// It is judged twice:
//  - before any part is made (precheckHeaderRoom), with every stored length at its narrowest
//    and at its widest (a zipped part's length is known only once it is zipped; a part stored as
//    it is has one length). A set is refused there only when its narrowest header does not fit
//    and both count the same attachments fitting: then that count is the real one. Otherwise the
//    parts decide;
//  - once the parts are planned (checkHeaderRoom), with their real entries, before anything is
//    uploaded or registered.
// The count that fits is the largest number of the attachments, in list order, whose header fits
// with the body and the enforced documents: that many go, and one more does not.
//
// Status codes: 0 the header fits (before the parts: it may fit); 86 it does not, and `room`
// tells how many of the attachments fit; 77 a value holds a byte a header cannot carry, or the
// header does not fit even without attachments (the addressing alone is too long). Each
// refusal is logged once.
#pragma once

#include <cstdint>

#include "container/compose_entry.h"
#include "container/container_format.h"
#include "container/part_preparer.h"
#include "foundation/room_report.h"

namespace kv {

// Judges `header` (addressing filled, no entries) with the entries `list` (the body first,
// attachments, enforced documents) may get. `room`, when not null, receives the count that fits
// on 86 (the count chosen on 0) and the number of attachments. `toMake`, when not null, receives
// on 0 how many of the attachments must have their parts made to settle it: all of them when the
// set may fit; when it certainly does not, one more than the most that may fit (the header of
// that many does not fit whatever their parts are, and the parts after them do not change the
// count).
int precheckHeaderRoom(const ContainerHeader& header, const ComposeList& list, const PartKeys& keys,
                       RoomReport* room = nullptr, size_t* toMake = nullptr);

// The body, the first `count` attachments and the enforced documents of `list`, in its order.
ComposeList firstAttachments(const ComposeList& list, size_t count);

// Judges `header` with its real entries, one for each item of `list` in the same order (their
// offsets are not read).
int checkHeaderRoom(const ContainerHeader& header, const ComposeList& list,
                    RoomReport* room = nullptr);

// The bytes of the narrowest and the widest header of `list`'s entries: 0, or 77 (logged) when a
// value holds a byte a header cannot carry.
int headerBytesBounds(const ContainerHeader& header, const ComposeList& list, const PartKeys& keys,
                      int64_t* narrowest, int64_t* widest);

}  // namespace kv

// Room in the container header, settled before anything is made. The header must fit in the
// readers' window whatever the parts turn out to be, so this module builds it with every
// number at its widest (a part's length the most its source can take after zip and padding,
// offsets the sum of those) and every flag letter the part may get: the real header is never
// longer than this one.
//
// When it does not fit, it says how many of the attachments (in list order, the body and the
// enforced documents always kept) would: the largest such count.
//
// Status codes: 0 the header fits; 86 it does not, but fewer attachments would; 77 a value
// holds a byte a header cannot carry, or the header does not fit even without attachments
// (the addressing alone is too long). Each refusal is logged once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/compose_entry.h"
#include "container/container_format.h"
#include "container/part_preparer.h"

namespace kv {

// The widest header of `header` (addressing filled, no entries) with the entries of `list`
// (the body first, attachments, enforced documents). `fitting`, when not null, receives the
// number of attachments that fit: all of them on 0.
int precheckHeaderRoom(const ContainerHeader& header, const ComposeList& list, const PartKeys& keys,
                       size_t* fitting = nullptr);

// The bytes of that widest header with all the entries of `list`: 0, or 77 (logged) when a value
// holds a byte a header cannot carry.
int widestHeaderBytes(const ContainerHeader& header, const ComposeList& list, const PartKeys& keys,
                      int64_t* bytes);

}  // namespace kv

// The parts of a container encrypted straight into it, in one pass over each source: reading
// (and zipping) on one thread, AES-256-CBC on a second (CBC is serial within a part), the
// container hash on the caller's thread and the writes on a fourth. Bounded queues of buffers join
// them, so memory does not grow with the files and the slowest stage sets the pace.
//
// Status codes: 0; 69 a source cannot be read or does not hold the bytes planned for it; 70 the
// write sink refused bytes; 98 cancelled; the cipher's or the hash sink's code.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "container/part_preparer.h"

namespace kv {

// Bytes per buffer and buffers in flight: what the pipeline holds at most.
inline constexpr size_t kPipelineBuffer = size_t{1} << 20;
inline constexpr size_t kPipelineBuffers = 8;

struct PipelineSinks {
    // Each gets the stored bytes of the parts in order, `hash` on the caller's thread, `write`
    // on a thread of its own; 0 or a code.
    std::function<int(const unsigned char* data, size_t size)> hash;
    std::function<int(const unsigned char* data, size_t size)> write;
};

// Runs the parts through the stages. Every stage has stopped when it returns. `cancel`, when not
// null, stops the work soon after it turns true (98); a stage whose thread the system refuses
// gives 68.
int encryptPartsInto(const std::vector<PlannedPart>& parts, const PartKeys& keys,
                     const PipelineSinks& sinks, const std::atomic<bool>* cancel);

}  // namespace kv

// Removing an identity file: its bytes are overwritten with random values in ten passes, each
// flushed to disk, before the file is deleted. (On SSDs and journaling or copy-on-write file
// systems old blocks may survive; the passes are a best effort, not a guarantee.)
#pragma once

#include <string>

namespace kv {

// 1 when the file was overwritten and deleted. 0 with last error 60 when the path is missing, is
// not a regular file or is empty (nothing is touched), 69 when a pass cannot open or write it
// (earlier passes stay done) or the deletion fails. A symbolic link is never followed.
int removeIdentityFile(const std::string& path);

}  // namespace kv

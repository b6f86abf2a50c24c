// One file of a container being composed, in entry order: the body, the attachments, then the
// provider's enforced documents. An entry carries its own name in the container and where its
// bytes come from; a work file without a name (the body, a signed copy of an invoice) is read
// through its descriptor only, so composing needs no path through /proc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace kv {

// Where the bytes of a file to store come from: a file of the user's, opened by its path at each
// reading (so that a composition of many files holds few descriptors), or a work file without a
// name that is held open for as long as the entry lives.
struct SourceFile {
    std::string path;                          // the user's file; "" for a work file
    std::shared_ptr<const rt::UniqueFd> held;  // the work file

    // A descriptor of the file, close-on-exec, to be read by position (pread): a work file's is a
    // duplicate whose offset is that of `held`. Not valid (errno set) when it cannot be opened.
    rt::UniqueFd open() const;

    // The file's size; -1 when it cannot be examined, -2 for a folder.
    int64_t size() const;

    // The path, or "a work file", for log lines.
    std::string shown() const;
};

struct ComposeEntry {
    SourceFile source;
    std::string name;               // its name in the container; "" for the path's last part
    std::vector<std::string> meta;  // the texts announced with an uploaded file
    bool upload = false;            // also goes to the provider in the upload zip
    bool enforced = false;          // an enforced document (flag letter "E")
    bool tarvel = false;            // a signed invoice: never uploaded
};

using ComposeList = std::vector<ComposeEntry>;

// The entry's name in the container.
std::string entryName(const ComposeEntry& entry);

}  // namespace kv

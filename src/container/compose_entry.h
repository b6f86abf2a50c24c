// One file of a container being composed, in entry order: the body, the attachments, then the
// provider's enforced documents.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace kv {

struct ComposeEntry {
    std::string path;                    // full path of the file to store
    std::string name;                    // its name in the container when not the path's last part
    std::shared_ptr<rt::UniqueFd> held;  // the work file without a name that `path` reads
    bool upload = false;                 // also goes to the provider in the upload zip
    bool enforced = false;               // an enforced document (flag letter "E")
    bool tarvel = false;                 // a signed invoice: never uploaded
};

using ComposeList = std::vector<ComposeEntry>;

// Names in the container of files the list reaches through a path that is not their name (a work
// file without a name, read through its descriptor): path to name.
using EntryNames = std::map<std::string, std::string>;

// The entry's name in the container.
std::string entryName(const ComposeEntry& entry);

}  // namespace kv

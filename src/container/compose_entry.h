// One file of a container being composed, in entry order: the body, the attachments, then the
// provider's enforced documents.
#pragma once

#include <string>
#include <vector>

namespace kv {

struct ComposeEntry {
    std::string path;       // full path of the file to store
    bool upload = false;    // also goes to the provider in the upload zip
    bool enforced = false;  // an enforced document (flag letter "E")
    bool tarvel = false;    // a signed invoice: never uploaded
};

using ComposeList = std::vector<ComposeEntry>;

}  // namespace kv

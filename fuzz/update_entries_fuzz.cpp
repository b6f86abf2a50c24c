// The update information from the package server, as the update check reads it: any document
// must give an answer without crashing, and an offered entry must really be newer than this
// client and within the system's requirement. The version comparison it rests on must be a
// consistent order on whatever version texts a document holds. The package a download is
// saved as (from the entry's address, or from the input taken as an address) is a ".deb" file
// directly inside a new private folder of the temporary folder, which goes with it; an address
// that names no package makes no folder.
#include <stdlib.h>

#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/update_check.h"
#include "foundation/folders.h"
#include "foundation/text_helpers.h"
#include "foundation/url_helpers.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/json.h"

using kvfuzz::check;

namespace {

size_t entriesIn(const std::string& folder) {
    std::vector<std::string> names;
    check(rt::listFolder(folder, &names) == 0);
    return names.size();
}

void checkPackageTarget(const std::string& url) {
    const std::string temp = kv::getTempFolder();
    const size_t before = entriesIn(temp);
    const std::string target = kv::client::packageTarget(url);
    if (target.empty()) {
        check(entriesIn(temp) == before);
        return;
    }
    const std::string folder = rt::folderOf(target);
    const std::string file = rt::baseNameOf(target);
    check(folder.compare(0, temp.size(), temp) == 0);
    check(folder.find('/', temp.size()) == std::string::npos);
    check(rt::baseNameOf(folder).rfind("update-", 0) == 0);
    check(rt::entryKind(folder, false) == rt::EntryKind::Folder);
    check(rt::permissions(folder) == 0700);
    check(rt::entryKind(target, false) == rt::EntryKind::None);
    const std::string path = kv::getUrlPart(url, "/PT/");
    check(path.size() >= file.size() &&
          path.compare(path.size() - file.size(), file.size(), file) == 0);
    check(kv::lowerAscii(rt::extensionOf(file)) == "deb");
    check(file.find('\\') == std::string::npos && file != "." && file != "..");
    kv::client::deletePackageFolder(target);
    check(rt::entryKind(folder, false) == rt::EntryKind::None);
    check(entriesIn(temp) == before);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The package folders land in a folder of the run, never in the user's.
    ::setenv("TMPDIR", kvfuzz::runFolder("update").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkPackageTarget(text);
    rt::JsonDocumentPtr document = rt::jsonParse(text);
    if (!document) return 0;
    for (const char* osVersion : {"12", "0", "12.4.1"}) {
        const kv::client::UpdateOffer offer =
            kv::client::findUpdateOffer(document->root(), kv::client::kUpdateProduct, osVersion);
        if (!offer.found) continue;
        const kv::client::UpdateEntry& entry = offer.entry;
        check(!entry.version.empty());
        check(kv::compareVersions(entry.version, kv::client::kVersionConstant) == 1);
        check(kv::compareVersions(kv::client::kVersionConstant, entry.version) == -1);
        check(kv::compareVersions(osVersion, entry.requirement) >= 0);
        check(kv::compareVersions(entry.version, entry.version) == 0);
        check(kv::compareVersions(entry.requirement, entry.requirement) == 0);
        checkPackageTarget(entry.url);
    }
    return 0;
}

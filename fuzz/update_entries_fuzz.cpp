// The update information from the package server, as the update check reads it: any document
// must give an answer without crashing, and an offered entry must really be newer than this
// client and within the system's requirement. The version comparison it rests on must be a
// consistent order on whatever version texts a document holds.
#include <string>

#include "client/app/client_globals.h"
#include "client/app/update_check.h"
#include "foundation/text_helpers.h"
#include "fuzz_input.h"
#include "platform/json.h"

using kvfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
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
    }
    return 0;
}

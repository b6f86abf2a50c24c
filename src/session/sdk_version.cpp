/*
 * Builds the reported version text by trimming the release constant and appending the processor
 * suffix.
 */
#include "session/sdk_version.h"

#include "foundation/text_helpers.h"

namespace kv {
namespace {

constexpr const char* kReleaseNumber = " 3.12.1-3471";

}  // namespace

std::string getSdkVersion() {
    return trimSpaces(kReleaseNumber) + ".x86_64";
}

}  // namespace kv

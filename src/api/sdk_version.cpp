/*
 * Builds the SDK's version text from the trimmed release number and the architecture, which gives
 * "3.12.1-3471.x86_64".
 */
#include "api/sdk_version.h"

namespace kv {
namespace {

constexpr const char* kReleaseNumber = " 3.12.1-3471";

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    // Text of spaces alone must end here, as substr would throw for a start of npos.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string getSdkVersion() {
    return trimmed(kReleaseNumber) + ".x86_64";
}

}  // namespace kv

#include "foundation/room_report.h"

namespace kv {
namespace {

constexpr std::string_view kHead = "header room: ";
constexpr std::string_view kMiddle = " of ";
constexpr std::string_view kTail = " attachments fit";
// Counts beyond this are no count of attachments a header can name.
constexpr size_t kMaxDigits = 9;

// Reads a decimal count at the start of `text` and drops it; false when none is there.
bool takeCount(std::string_view& text, size_t* count) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > kMaxDigits || (digits > 1 && text[0] == '0')) return false;
    *count = 0;
    for (size_t i = 0; i < digits; ++i) *count = *count * 10 + static_cast<size_t>(text[i] - '0');
    text.remove_prefix(digits);
    return true;
}

bool takeWords(std::string_view& text, std::string_view words) {
    if (text.substr(0, words.size()) != words) return false;
    text.remove_prefix(words.size());
    return true;
}

}  // namespace

std::string roomReportText(const RoomReport& report) {
    return std::string(kHead) + std::to_string(report.fitting) + std::string(kMiddle) +
           std::to_string(report.chosen) + std::string(kTail);
}

bool parseRoomReport(std::string_view text, RoomReport* report) {
    RoomReport read;
    if (!takeWords(text, kHead) || !takeCount(text, &read.fitting) || !takeWords(text, kMiddle) ||
        !takeCount(text, &read.chosen) || !takeWords(text, kTail) || !text.empty() ||
        read.fitting >= read.chosen)
        return false;
    *report = read;
    return true;
}

}  // namespace kv

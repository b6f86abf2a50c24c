/*
 * Builds the tokens and dates of a message from the clock, random numbers and a host name.
 * mimeUniqueId and mimeMessageId draw their numbers through mimeRandomBelow, and mimeDateHeader
 * ends with the text of mimeZoneOffset. The replaceable random source and the host name sit in one
 * process-wide object that is reached only under its mutex, so setting them affects later calls on
 * every thread.
 */
#include "mime/mime_ids.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/clock.h"
#include "platform/date_mask.h"
#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"
#include "platform/random.h"
#include "platform/utf16.h"

namespace kv {
namespace {

constexpr const char* kMonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct Seams {
    rt::ForkSafeMutex mutex;
    MimeRandomSource random;
    std::string host;
};

Seams& seams() {
    static rt::NeverDestroyed<Seams> s;
    return *s;
}

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr)) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

void replaceFirst(std::string& text, const std::string& find, const std::string& by) {
    const size_t at = text.find(find);
    if (at != std::string::npos) text.replace(at, find.size(), by);
}

}  // namespace

uint64_t mimeRandomBelow(uint64_t bound) {
    {
        std::lock_guard lock(seams().mutex);
        // A source that was set runs with the mutex held, so calls to it never overlap; the
        // platform's numbers are drawn after the lock is released.
        if (seams().random) return seams().random(bound);
    }
    return rt::randomBelow(bound);
}

void setMimeRandomSource(MimeRandomSource source) {
    std::lock_guard lock(seams().mutex);
    seams().random = std::move(source);
}

void setMimeHostName(const std::string& host) {
    std::lock_guard lock(seams().mutex);
    seams().host = host;
}

std::string mimeHostName() {
    std::lock_guard lock(seams().mutex);
    return seams().host.empty() ? std::string(kMimeDefaultHostName) : seams().host;
}

std::string mimeUniqueId() {
    std::string text = rt::formatDate("%hh:%ii:%ss", rt::localNow());
    text += std::to_string(mimeRandomBelow(uint64_t{1073741824} + 1));
    return md5Hex(rt::utf16leBytes(text));
}

std::string mimeMessageId() {
    std::string id = "kvc";
    for (int i = 0; i < 34; ++i) id += static_cast<char>('A' + mimeRandomBelow(26));
    id += "kvc@";
    id += mimeHostName();
    return id;
}

std::string mimeZoneOffset() {
    const long offset = rt::utcOffsetSeconds(rt::nowMicros() / 1000000);
    const long minutes = offset / 60;
    const long hours = minutes / 60;
    const long rest = minutes % 60;
    char buf[32];
    // The sign comes from the minutes because the hours can be 0: -1800 seconds give -30 minutes,
    // 0 hours and "-0030". For -12600 seconds the parts are -3 and -30, and 3 * 100 + 30 prints as
    // "-0330".
    std::snprintf(buf, sizeof buf, "%s%04ld", minutes < 0 ? "-" : "+",
                  std::labs(hours) * 100 + std::labs(rest));
    return buf;
}

std::string mimeDateHeader(int64_t date) {
    std::tm tm{};
    if (date == 0) {
        tm = rt::localNow();
    } else {
        // The value already counts local time, so its UTC breakdown gives the local fields.
        const time_t t = static_cast<time_t>(date);
        gmtime_r(&t, &tm);
    }
    std::string text = rt::formatDate("<TAG>, %dd <MON> %yyyy %hh:%ii:%ss ", tm) + mimeZoneOffset();
    // Taking the remainder twice keeps the index within 0 to 6 even for a negative weekday: -1
    // gives 6. Months count from 0, so the month table has a filler at index 0.
    replaceFirst(text, "<TAG>", kDayNames[(tm.tm_wday % 7 + 7) % 7]);
    replaceFirst(text, "<MON>", kMonthNames[tm.tm_mon + 1]);
    return "Date: " + text;
}

}  // namespace kv

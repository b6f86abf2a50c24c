// The values that make each mail message unique and dated: the boundary token, the Message-Id,
// the "Date: " header line and the local zone offset.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kv {

// A 32-digit lower-case hexadecimal token: MD5 of the time of day and a random number.
std::string mimeUniqueId();

// "kvc" + 34 random capital letters + "kvc@" + the mail host name (without angle brackets).
std::string mimeMessageId();

// "Date: Tue, 05 Mar 2024 09:07:02 +0100" for a date value (seconds since 1970-01-01 counted in
// local time); 0 means the current time. The offset is the one in force now.
std::string mimeDateHeader(int64_t date);

// The local offset from UTC in force now: sign and four digits, "+0100", "-0330".
std::string mimeZoneOffset();

// The host name written after "@" in Message-Ids: the deployment's own mail domain.
inline constexpr const char* kMimeDefaultHostName = "kessvo.internal";
std::string mimeHostName();

// Test seams. A random source returns a uniform integer in [0, bound); nullptr restores the
// kernel's random numbers. An empty host name restores the default. Both are process-wide.
using MimeRandomSource = std::function<uint64_t(uint64_t bound)>;
void setMimeRandomSource(MimeRandomSource source);
void setMimeHostName(const std::string& host);

// A uniform integer in [0, bound) from the active random source.
uint64_t mimeRandomBelow(uint64_t bound);

}  // namespace kv

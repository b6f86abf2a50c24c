// How many of the chosen attachments one container holds, decided before the library is called.
//
// Readers find a container's header within its first 32,768 bytes, and every attachment adds a
// group of lines to it whose length depends on the file's name and size; so the names decide,
// not the count. This module estimates the header from what the client knows (the attachments'
// names and sizes, the body's size, recipients, subject, sender name and address) plus a named
// reserve for what only the library learns (the sender's certificate and identity, the account
// kind, enforced documents of the provider). The estimate may only over-estimate: every number
// is taken at its widest and in any order the library may put the parts, so files it lets
// through never make the library's header too long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::client {

// What the estimate starts from.
struct HeaderRoomRequest {
    std::string recipients;
    std::string subject;
    std::string senderName;
    std::string senderAddress;  // "" when the library chooses it
    int64_t bodyBytes = 0;
    std::vector<std::string> paths;
};

// Bytes of the header lines the client cannot know. A real header's fixed part took 782 bytes,
// 446 of them the certificate of an RSA-1024 identity; an RSA-4096 key makes that line about
// 1,230 bytes. The reserve holds such a certificate, the identity's own sender name, the account
// kind and one enforced document; more than that the library still refuses, told the same way.
inline constexpr int64_t kHeaderReserve = 2048;

// The estimated header bytes with `count` of the chosen files, the widest ones; a missing file
// counts as empty.
int64_t estimatedHeaderBytes(const HeaderRoomRequest& request, size_t count);

// The largest count such that any that many of the chosen files fit the readers' window, never
// above the client's ceiling on attachments (kMaxAttachments).
size_t attachmentsThatFit(const HeaderRoomRequest& request);

// 0 when all chosen files fit; otherwise shows the error box 86 with how many of these files fit
// and how many were chosen, and returns 86.
int64_t checkHeaderRoom(const HeaderRoomRequest& request);

// The error box for a library that answered 86 after the client's check let the files through:
// 86 with the client's own estimate, kept below the number chosen.
void tellLibraryRefusedRoom(const HeaderRoomRequest& request);

}  // namespace kv::client

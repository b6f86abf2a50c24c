/*
 * Reads the plain header at the front of a container file and turns a failed opening into the
 * message shown to the user. The header text also feeds that message: its recipients are read from
 * the file again when the failure is a general one. Special cases are tested first, and the code
 * returned is the one shown, which can differ from the one passed in.
 */
#include "client/app/container_opening.h"

#include <algorithm>

#include "client/app/client_globals.h"
#include "client/app/cmd_extract.h"
#include "client/app/tell_user.h"
#include "foundation/base64_hex.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_encoding.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"

namespace kv::client {

std::string getHeadersFromKVC(const std::string& path) {
    constexpr int64_t kHeaderLimit = 32768;
    // A negative size passes through the minimum unchanged and so still marks the failure below.
    const int64_t size = std::min(rt::fileSize(path), kHeaderLimit);
    if (size < 0) {
        KV_LOG(kLogCrit, "Utils", logTag(930),
               "file size of [" + path + "] is [" + std::to_string(size) + "]");
        return {};
    }
    std::string buffer(static_cast<size_t>(size), '\0');
    int64_t got = 0;
    if (rt::readFilePrefix(path, buffer.data(), size, &got) != 0) {
        KV_LOG(kLogCrit, "Utils", logTag(936),
               "error opening file [" + path + "] unknown error but determined size was [" +
                   std::to_string(size) + "]");
        return {};
    }
    buffer.resize(static_cast<size_t>(got));
    // Without a 0xFF byte, find gives the largest size_t and the minimum falls back to all bytes
    // read. For "AB", 0xFF, "CD" the header is the first 2 bytes.
    const size_t headerEnd = std::min(buffer.find('\xff'), buffer.size());
    std::string header = headerEnd ? kv::decodeTextBuffer(buffer.data(), int64_t(headerEnd)) : "";
    // These two bytes are U+00FF in UTF-8. They are added even to an empty header, so an empty
    // result means only that the file could not be read.
    return header + "\xc3\xbf";
}

int64_t explainOpenFailure(int64_t error, const std::string& container,
                           const std::string& provider) {
    if (error == kSdkHeaderMissing) {
        tell::failure(kTextContainerDamaged, container);
        return kTextContainerDamaged;
    }
    if (error == kSdkHomeNotAccessible) {
        // The library keeps a private work folder in the temporary folder, for the body and
        // for zipped parts while they are unpacked.
        const std::string temp = getTempFolder();
        // Asks about a made-up file name inside the folder. If no problem is found, the original
        // error goes on to the general message below.
        const int64_t problem = targetWriteProblem(temp + "x", 0);
        if (problem != 0) {
            tell::failure(problem, temp);
            return problem;
        }
    }
    if (error == kSdkFileNotFound) {
        tell::failure(error, container);
        return error;
    }
    const std::string recipients = getHeaderValue(getHeadersFromKVC(container), "Recipient");
    tell::failure(error, replaceAll(recipients, ";", ", "), provider);
    return error;
}

}  // namespace kv::client

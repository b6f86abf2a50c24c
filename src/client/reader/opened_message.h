// What the reading window holds of one opened container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::client {

struct OpenedMessage {
    std::string containerFile;
    std::string plainHeader;  // the container's plain header, as read before any login
    // The decrypted container; it outlives the session's logout and serves the inline images and
    // the attachment actions until the window closes.
    int64_t container = 0;
    std::string senderIdentity;  // JSON
    std::string subject;
    std::string body;
    std::string bodyFormat;  // "HTML" or "ASCII" as the container states; "" when it says nothing
    std::string recipients;  // separated by ";"
    std::string sender;
    std::string senderAddress;
    std::string creationDate;
    std::string fileList;           // "index TAB name TAB size|..." as the library lists it
    std::string recipientsDisplay;  // separated by ", "

    // Built from the fields above for the window (reader_pages.h).
    int64_t authLevel = 0;
    std::string authImage;  // artwork name of the sender's authentication picture
    std::string authText;   // HTML sentence of the header's authentication row; "" for level 0
    std::string attachmentNames;  // joined by ", "
    std::string headerTable;      // HTML
    std::string headerPage;       // HTML
    std::string bodyPage;         // HTML
    std::string replyQuote;       // HTML
    std::string headerPageFile;
    std::string bodyPageFile;
    // The window's own work folder in the private temporary folder (with a trailing "/"), which
    // holds its pages and inline images; "" until the pages are built.
    std::string pageFolder;

    // Temporary files of this message's window (its page folder, pages, inline images, opened
    // attachments); they are deleted when the window closes (deleteReaderTempFiles).
    std::vector<std::string> tempFiles;
};

}  // namespace kv::client

// The two pages of the reading window (header and body) built from an opened message, the rows of
// its attachment list and the texts of its header: the creation date and the size column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/reader/opened_message.h"

namespace kv::client {

// One file of a container's file list ("index TAB name TAB flags TAB size", entries joined by
// "|").
struct AttachmentRow {
    std::string index;  // the file's number in the container, as listed
    std::string name;   // as listed (may name a path; reduce it before it touches one)
    std::string flags;  // "E" marks a document the provider enforced
    int64_t size = 0;   // bytes; no digits read as 0
    bool enforced() const { return flags.find('E') != std::string::npos; }
};

// The files of the list in order; the walk ends at the first empty entry.
std::vector<AttachmentRow> attachmentRows(const std::string& fileList);

// The size column: bytes below 1 KB, then KB, MB and GB with one decimal at most.
std::string attachmentSizeText(double size);

// "17. May 2019  14:32" from "2019/05/17 14:32:10" and twelve month names joined by ","; the time
// only when the date is longer than 11 characters. A month outside 1..12 leaves the name empty.
// Positions and lengths count characters (code points), so no character is cut; the result is
// plain text, to be escaped for a page.
std::string formatCreationDate(const std::string& date, const std::string& monthNames);

// Percent-encodes what may not stand in a file URL's path.
std::string fileUrlPath(const std::string& path);

// Builds the pages of the message, extracting the inline images the body names by content id
// and logging the session out after its last use. Writes the page files. Pages and images lie in
// a work folder of the window's own ("kessvoOpen-<pid>-XXXXXX" in the private temporary folder,
// the message's pageFolder), made first and listed, with every file, in the message's tempFiles
// and for removal at an ending signal before it exists; once its process ended by any means, the
// next start's sweep of work folders removes it. True when both page files were written.
bool buildReaderPages(OpenedMessage& message);

// The navigation rule of the reader's views: web and mail links go to the system opener and are
// not loaded (0); everything else is left to the view (1), which loads only its own pages.
int ReaderLinkCallback(int64_t view, const std::string& url);

// The window title: the customisation's header with <VERSION>, <YEAR> and <PROVIDER> filled (as
// written, letter case counts).
std::string readerWindowTitle(const std::string& clientHeader, const std::string& version, int year,
                              const std::string& providerName);

// The reading window's title: the message's subject on one line (each control character, line
// breaks too, a blank; at most kTitleSubjectCharacters characters, "…" where it was cut), " – ",
// then `programTitle`; the program title alone for a message without a subject. The subject
// first tells the window from the program's others, such as a reply's compose window.
inline constexpr size_t kTitleSubjectCharacters = 120;
std::string readingWindowTitle(std::string_view subject, std::string_view programTitle);

// Deletes every listed temporary file that exists with content, and every listed folder with all
// it holds (each once), takes back their listings for removal at an ending signal and empties the
// list.
void deleteReaderTempFiles(std::vector<std::string>& files);

}  // namespace kv::client

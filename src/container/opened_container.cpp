/*
 * Opens a container file and later answers from the header kept in memory. loadContainerFile opens
 * the source, parses and checks the header from a first window, then reads the parts once, feeding
 * one SHA-256 in file order while other threads fingerprint the same pieces. The hash must get the
 * header bytes before the parts, and the fingerprint table must have its full size before the
 * threads start. The result is handed out only when the whole pass has succeeded. The functions at
 * the end work on an OpObj's copy of the data and search for the header's end anew on each call.
 */
#include "container/opened_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <unordered_map>

#include "crypto/hashes.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_encoding.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/standard_numbers.h"
#include "platform/threads.h"
#include "platform/unique_fd.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcOpen";

using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time, so the measured times cannot jump
// or turn negative.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Logs and hands back the code, so that a failing check can be a single return statement.
int refuse(int code, const std::string& text) {
    LogMessage(kLogCrit, text);
    return code;
}

// An incremental SHA-256 through the crypto library.
class RunningHash {
  public:
    // An early return in loadContainerFile leaves the hash unfinished; finishing it here gives the
    // handle back, and the digest is thrown away. After finish() the handle is 0, so it is not
    // finished twice.
    ~RunningHash() {
        if (handle_ != 0) {
            int64_t ignored = 0;
            HashFinish(handle_, &ignored, kFormatHex);
        }
    }
    int begin() {
        int64_t error = 0;
        handle_ = HashInit("sha-256", &error);
        return handle_ != 0 ? 0 : static_cast<int>(codeOr(error, kSdkInternalError));
    }
    bool add(const void* data, size_t size) {
        return HashUpdate(handle_, data, static_cast<int64_t>(size)) == 0;
    }
    int finish(std::string* hex) {
        int64_t error = 0;
        *hex = HashFinish(handle_, &error, kFormatHex);
        handle_ = 0;
        if (error != 0) return static_cast<int>(error);
        // A SHA-256 is 32 bytes, so its hex text has 64 digits; another length counts as a failure
        // even when no error was reported.
        return hex->size() == 64 ? kSdkOk : kSdkInternalError;
    }

  private:
    int64_t handle_ = 0;
};

// The source file, opened without blocking on a pipe and checked to be a non-empty regular file.
int openSource(const std::string& path, rt::UniqueFd* fd, int64_t* size) {
    const std::string missing = "File '" + path + "' does not exist! Cancel with error 60";
    fd->reset(rt::aboveStandardNumbers(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)));
    if (fd->get() < 0) {
        // ENXIO is what opening a socket file gives; it is reported like a missing path, as are
        // the other things below that are not regular files.
        if (errno == ENOENT || errno == ENOTDIR || errno == ENXIO)
            return refuse(kSdkFileNotFound, missing);
        return refuse(kSdkFileNotOpened, "not able to read file '" + path + "'");
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1)
        return refuse(kSdkFileNotFound, missing);
    // O_NONBLOCK was needed only to open a possible pipe without waiting. Once the file is known
    // to be regular the flag is taken off again and the other status flags are kept.
    const int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(kSdkFileNotOpened, "not able to read file '" + path + "'");
    ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    *size = st.st_size;
    return 0;
}

// The header's values by lower-case key (first line wins), for the refusal's log line; lines
// without "=" are skipped. Linear in the header's size.
std::unordered_map<std::string, std::string> valuesByKey(std::string_view text) {
    std::unordered_map<std::string, std::string> values;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a line feed runs to the end of the text; pos then passes the size
        // and the loop ends.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos) {
            std::string key(line.substr(0, eq));
            // tolower is undefined for negative values other than EOF, which a plain char above
            // 0x7F can be; hence the cast.
            for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            values.emplace(std::move(key), std::string(line.substr(eq + 1)));
        }
        pos = end + 1;
    }
    return values;
}

// The level-1 line that names why a header was refused.
void explainRefusal(std::string_view text) {
    // Only chooses the log text; the code returned to the caller is the parser's. The checks go
    // from FileCount to the cipher to the entries' flags, and the first that applies is the only
    // one logged.
    const auto values = valuesByKey(text);
    const auto valueOf = [&](const std::string& key) -> const std::string* {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    };
    const std::string* count = valueOf("filecount");
    if (!count || count->empty()) {
        LogMessage(kLogCrit, "HeaderVal FileCount was empty! Invalid file format!");
        return;
    }
    const std::string* cipherValue = valueOf("cipher");
    if (parseCipherValue(cipherValue ? *cipherValue : "", nullptr, nullptr) != 0) {
        const std::string shown = cipherValue->substr(0, cipherValue->find('|'));
        LogMessage(kLogCrit, "Found unsupported cipher for this message. Cipher of file: " + shown +
                                 " Allowed: AESECB ecb-aes-256 cbc-aes-256 cbc-tf-256");
        return;
    }
    // The bound is the number of distinct keys, not FileCount, so a huge count in a malformed
    // header cannot make the loop long. With 20 keys, entries 1 to 20 are tried, and gaps are
    // passed over.
    for (size_t i = 1; i <= values.size(); ++i) {
        const std::string* caption = valueOf("fcap_" + std::to_string(i));
        const std::string* flags = valueOf("flag_" + std::to_string(i));
        if (caption && !caption->empty() && flags && !flagsSupported(*flags)) {
            LogMessage(kLogCrit, "Found unsupported flag for file " + *caption +
                                     ". Flags: " + *flags + " Allowed: AZE");
            return;
        }
    }
    LogMessage(kLogCrit,
               "The kessvo file header is malformed (a line, a number or the entries "
               "of FileCount " +
                   *count + " do not follow the format)");
}

// The spans of every part, in file order (the parts follow each other), and the place of each
// part's first fingerprint.
std::vector<SegmentReader::Span> partSpans(OpenedContainer* opened) {
    std::vector<SegmentReader::Span> spans;
    size_t pieces = 0;
    for (const ContainerFileEntry& entry : opened->header.entries) {
        // Pieces are numbered through the whole container: parts of 3, 1 and 2 pieces start at 0,
        // 3 and 4, and the table gets 6 places.
        opened->firstPiece.push_back(pieces);
        spans.push_back({opened->dataStart + entry.offset, entry.length, pieces});
        pieces += SegmentReader::piecesOf(entry.length);
    }
    // Sized once, before the reading starts, so that the threads can store into their own elements
    // without the vector moving.
    opened->fingerprints.resize(pieces);
    return spans;
}

// Hashes the data area after the header and fingerprints every piece of it. The hash takes the
// pieces in file order on this thread, as soon as each is read, while the fingerprints of the
// same bytes are taken on the other cores: the SHA-256 alone sets the pace.
int hashAndFingerprint(RunningHash& hash, OpenedContainer* opened) {
    // Also fills firstPiece and sizes the fingerprint table, so it has to come before the run that
    // writes into it.
    const std::vector<SegmentReader::Span> spans = partSpans(opened);
    if (!opened->marks.begin())
        return refuse(kSdkInternalError, "Can not make a key for the container's fingerprints");
    // A failed hash and a failed read both end in kSdkFileNotOpened; this flag tells them apart
    // for the log line below.
    bool hashFailed = false;
    // May run on several threads at once: each call writes only the element of its own piece
    // number, so no lock is taken around the table.
    const SegmentReader::Step fingerprint = [&](SegmentReader::Piece& piece) {
        return opened->marks.take(piece.data, piece.size, piece.number,
                                  &opened->fingerprints[piece.number])
                   ? static_cast<int>(kSdkOk)
                   : static_cast<int>(kSdkInternalError);
    };
    const SegmentReader::Step addToHash = [&](SegmentReader::Piece& piece) {
        const Clock::time_point start = Clock::now();
        hashFailed = !hash.add(piece.data, piece.size);
        opened->times.inSha256 += secondsSince(start);
        return hashFailed ? static_cast<int>(kSdkFileNotOpened) : static_cast<int>(kSdkOk);
    };
    // One processor is left for the hash on this thread, but at least one helper runs: 8
    // processors give 7 helpers, and a single one still gives 1.
    const unsigned others = std::max(1u, rt::usableProcessors() - 1);
    const int rc =
        SegmentReader::run(opened->source.get(), spans, others, kSdkFileNotOpened, fingerprint,
                           addToHash, SegmentReader::Order::DeliverAlongside);
    if (rc == 0) return 0;
    if (hashFailed) return refuse(rc, "Can not hash the container");
    if (rc == kSdkOutOfMemory)
        return refuse(rc, "No thread could be started to read the container");
    if (rc == kSdkFileNotOpened)
        return refuse(rc, "The kessvo file ended early or changed while it was read");
    return refuse(rc, "Can not take the fingerprints of the container's parts");
}

}  // namespace

// `index` counts from 1, as the header's entry numbers do: 1 is entries[0]. It is not checked
// here, so it must lie between 1 and the number of entries. partSpans must have filled firstPiece
// before.
SegmentReader::Span OpenedContainer::partSpan(size_t index) const {
    const ContainerFileEntry& entry = header.entries[index - 1];
    return {dataStart + entry.offset, entry.length, firstPiece[index - 1]};
}

// `window` holds the file's first bytes, while `fileSize` is the size of the whole file, needed to
// check the parts against it. Both outputs are written only on success.
int parseContainerWindow(const void* window, int64_t windowSize, int64_t fileSize,
                         ContainerHeader* header, int64_t* headerEnd) {
    const int64_t end = findHeaderEnd(window, std::min(windowSize, fileSize));
    if (end < 0) {
        LogMessage(kLogCrit,
                   "ERROR: Unable to determine the end of the kessvo file header (missing $FF).");
        return refuse(kSdkHeaderMissing, "Got no headers by getHeadersFromMemory() function");
    }
    if (end == 0)
        return refuse(kSdkHeaderMissing, "Got no headers by getHeadersFromMemory() function");
    const std::string text = decodeTextBuffer(window, end);
    ContainerHeader parsed;
    if (const int rc = parseContainerHeader(text, &parsed)) {
        explainRefusal(text);
        return rc;
    }
    // The data area is what follows the one-byte end mark: with 10,000 bytes and the mark at
    // offset 999, the parts must fill 9,000.
    if (!partsFillDataArea(parsed, fileSize - end - 1)) {
        return refuse(kSdkHeaderMissing,
                      "The parts named in the kessvo file header do not fill its data area "
                      "(offsets, lengths or file size do not match)");
    }
    *header = std::move(parsed);
    *headerEnd = end;
    return 0;
}

// `out` is filled only after the last check, so a failure leaves it as it was; the half-built
// container is released on return.
int loadContainerFile(const std::string& path, LoadedContainer* out) {
    const Clock::time_point start = Clock::now();
    auto opened = std::make_shared<OpenedContainer>();
    int64_t size = 0;
    if (const int rc = openSource(path, &opened->source, &size)) return rc;
    RunningHash hash;
    if (const int rc = hash.begin()) return refuse(rc, "Can not hash the container");

    // A file smaller than the header window is read whole; openSource has refused empty files, so
    // there is at least one byte.
    std::vector<unsigned char> window(static_cast<size_t>(std::min(size, kHeaderWindow)));
    if (rt::readFull(opened->source.get(), window.data(), window.size()) != window.size())
        return refuse(kSdkFileNotOpened, "not able to read file '" + path + "'");
    opened->fileSize = size;
    int64_t headerEnd = 0;
    const int64_t windowSize = static_cast<int64_t>(window.size());
    if (const int rc =
            parseContainerWindow(window.data(), windowSize, size, &opened->header, &headerEnd))
        return rc;
    // The header and its end mark as parsed; the parts after them as they are read again.
    opened->dataStart = headerEnd + 1;
    // The window usually reaches into the parts. Hashing all of it would count those bytes twice,
    // since the pass below delivers them again. With the mark at offset 999, exactly bytes 0 to
    // 999 go in here.
    if (!hash.add(window.data(), static_cast<size_t>(opened->dataStart)))
        return refuse(kSdkFileNotOpened, "Can not hash the container");
    KV_LOG(kLogInfo, kSource, __LINE__,
           "hashing " + std::to_string(size) + " Bytes of " + path + " and its parts' pieces");
    if (const int rc = hashAndFingerprint(hash, opened.get())) return rc;
    // A file that grew or shrank while it was read is no longer the container whose header was
    // checked: its hash would name bytes the header does not account for.
    struct stat after {};
    if (::fstat(opened->source.get(), &after) != 0 || after.st_size != size)
        return refuse(kSdkFileNotOpened,
                      "The kessvo file ended early or changed while it was read");
    std::string digest;
    if (const int rc = hash.finish(&digest)) return refuse(rc, "Can not hash the container");
    // Counted from the start of this function, so it includes opening the file and parsing the
    // header besides the reading pass.
    opened->times.hashPass = secondsSince(start);
    KV_LOG(kLogInfo, kSource, __LINE__,
           "read the kvc file once, its parts known by " +
               std::to_string(opened->fingerprints.size()) + " fingerprints");

    // Keeps the header and its end mark and drops the part bytes of the window. This reads
    // opened->dataStart, so it must stay before the move below.
    out->headerBytes.assign(window.begin(), window.begin() + opened->dataStart);
    out->opened = std::move(opened);
    out->containerHash = std::move(digest);
    return 0;
}

// The pointer is borrowed: it stays valid only as long as something still shares ownership of the
// container. Null when `op` is null or holds none.
OpenedContainer* openedContainerOf(const OpObj* op) {
    return op ? op->opened.get() : nullptr;
}

namespace {

// Where the header held in `op` ends; 0 when it holds none.
int64_t headerEndInMemory(const OpObj* op) {
    // No data is an ordinary answer and is not logged, while data without an end mark is. Both
    // give 0, and the last error is not set here, so callers that report a failure set it
    // themselves.
    if (!op || op->data.empty()) return 0;
    const int64_t end = findHeaderEnd(op->data.data(), static_cast<int64_t>(op->data.size()));
    if (end < 0) {
        LogMessage(kLogCrit,
                   "ERROR: Unable to determine the end of the kessvo file header (missing $FF).");
        return 0;
    }
    return end;
}

}  // namespace

std::string getHeadersFromMemory(const OpObj* op) {
    const int64_t end = headerEndInMemory(op);
    return end == 0 ? std::string() : decodeTextBuffer(op->data.data(), end);
}

// Looks only for the end mark, without decoding or parsing the text, so true does not mean that
// the header is well formed.
bool holdsHeaders(const OpObj* op) {
    return headerEndInMemory(op) > 0;
}

// Decodes and parses the whole header on each call. False covers a missing header, malformed lines
// and a missing key alike, and `value` is then left untouched; a key that is present with an empty
// value gives true.
bool containerHeaderValue(const OpObj* op, const std::string& key, std::string* value) {
    std::vector<HeaderLine> lines;
    const std::string text = getHeadersFromMemory(op);
    if (text.empty() || parseHeaderLines(text, &lines) != 0) return false;
    const std::string* found = findHeaderValue(lines, key);
    if (!found) return false;
    *value = trimSpacesAndTabs(*found);
    return true;
}

}  // namespace kv

// The MIME builder with hostile names, addresses, subjects and attachment names: it must never
// crash or leak, deliver exactly the size it announced, and never let a line break of a value
// reach the header block raw (a value must not add a header of its own).
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "mime/mime_message.h"
#include "mime/mime_stream.h"

using kvfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::vector<std::string> f = kvfuzz::fields(data, size, 11);
    kv::MailMessage message;
    message.fromName = f[0];
    message.fromAddress = f[1];
    message.replyToName = f[2];
    message.replyToAddress = f[3];
    message.to = f[4];
    message.cc = f[5];
    message.subject = f[6];
    message.body = f[7];
    message.date = 1709626022;
    // Files are never named: the target must not read the machine's files.
    auto mime = kv::mimeCreate(message);
    check(mime != nullptr);
    // In-memory parts as the composer adds them; a type is always given so that no program is
    // asked for one.
    const std::string type = f[9].empty() ? "application/octet-stream" : f[9];
    check(kv::mimeAttachmentPart(*mime, f[10].data(), static_cast<int64_t>(f[10].size()), f[8],
                                 type));
    check(kv::mimeAttachmentPart(*mime, "x", 1, f[8] + f[6], type));

    std::string out;
    char buffer[4096];
    for (int64_t n; (n = kv::mimeWrite(buffer, sizeof buffer, mime.get())) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    check(!mime->failed);
    check(static_cast<int64_t>(out.size()) == mime->totalSize);

    // The header block: every CR and LF belongs to a CR LF pair, so no value ends a line early.
    const size_t end = out.find("\r\n\r\n");
    check(end != std::string::npos);
    const std::string head = out.substr(0, end + 2);
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r') check(i + 1 < head.size() && head[i + 1] == '\n');
        if (head[i] == '\n') check(i > 0 && head[i - 1] == '\r');
    }
    // The builder writes no Bcc line: one there came from a value.
    check(head.find("\nBcc:") == std::string::npos && head.find("\nbcc:") == std::string::npos);
    return 0;
}

#include "client/reader/replies.h"

#include <fcntl.h>
#include <unistd.h>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_config.h"
#include "client/app/frame_services.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "client/toolkit/reply_quoting.h"
#include "client/toolkit/text_utils.h"
#include "foundation/file_io.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "foundation/url_helpers.h"
#include "mime/html_hidden.h"
#include "mime/html_text.h"
#include "platform/dynlib.h"
#include "platform/process.h"

namespace kv::client {

std::string replyClientProgram;

namespace {

// The fields of `list` split at ","; an empty list is one empty field.
std::vector<std::string> fields(std::string_view list) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        out.emplace_back(
            list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

// An address from a received header goes into a mailto: link as it is, except for what would
// end the address part or add header fields of its own ("?", "&", "#"), start an escape ("%")
// or is no part of an address at all (controls and blanks).
std::string mailtoAddresses(std::string_view addresses) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : addresses) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7f || ch == '?' || ch == '&' || ch == '#' || ch == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// A new, empty reply file of the private temporary folder, made by this call alone; "" when none
// could be made.
std::string newReplyFile() {
    const std::string folder = getTempFolder();
    if (folder.empty()) return "";
    std::string path = folder + std::string(kReplyFilePrefix) + "XXXXXX.txt";
    const int fd = mkostemps(path.data(), 4, O_CLOEXEC);
    if (fd < 0) return "";
    close(fd);
    return path;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

}  // namespace

std::string removeAddressFromList(std::string_view list, std::string_view address) {
    const std::string lowered = replaceAll(lowerAscii(list), ";", ",");
    const std::string needle = lowerAscii(address);
    if (needle.empty() || lowered.find(needle) == std::string::npos) return lowered;
    std::string result;
    for (const std::string& field : fields(lowered)) {
        const std::string trimmed = trimSpaces(field);
        if (trimmed.find(needle) == std::string::npos) result += "," + trimmed;
    }
    if (!result.empty() && result[0] == ',') result.erase(0, 1);
    return result;
}

std::string replyAllAddresses(const std::string& senderAddress,
                              const std::string& recipientsDisplay,
                              const ClientSettings& settings) {
    std::string list = replaceAll(senderAddress + "," + recipientsDisplay, " ", "");
    for (const std::string* own : {&settings.senderAddress, &settings.returnAddress,
                                   &settings.smtpUsername, &settings.kessvoUsername})
        list = removeAddressFromList(list, *own);
    list = uniqueFieldList(list, ",");
    const std::string trimmed = trimSpaces(list);
    if (trimmed.empty() || trimmed == ",") list = senderAddress;
    return list;
}

std::string mailtoEncode(std::string_view text) {
    std::string lines = replaceAll(text, "\r\n", "\r");
    lines = replaceAll(lines, "\n", "\r");
    lines = replaceAll(lines, "\r", "\r\n");
    return urlEncode(lines, 2);
}

std::string buildReplyQuote(std::string_view html, std::string_view citation) {
    std::string q =
        removeHtmlElements(withoutHiddenElements(html), "", "xml|style|script|frame|noframe");
    LogAt(kLogVerb, "OpenCreateReply", "dlgOpenKVC", logTag(264), "HTML Citate : " + q);
    q = HtmlToText(q, 0);
    LogAt(kLogVerb, "OpenCreateReply", "dlgOpenKVC", logTag(266), "Text Citate : " + q);
    const std::string mark = citation.empty() ? std::string(">") : std::string(citation);
    return MakeZitat(q, mark + " ", 113);
}

std::string replyMailtoUrl(const std::string& addresses, const std::string& subject,
                           const std::string& quote) {
    return "mailto:" + mailtoAddresses(addresses) + "?subject=Re:" + mailtoEncode(" " + subject) +
           "&body=" + mailtoEncode(quote);
}

std::vector<std::string> replyClientArguments(const std::string& bodyFile,
                                              const std::string& subject,
                                              const std::string& addresses) {
    std::vector<std::string> args = {"-P"};
    const std::pair<const char*, std::string> values[] = {
        {"-i", bodyFile}, {"-s", replaceAll(subject, "\"", "#CM#")}, {"-r", addresses}};
    for (const auto& [option, value] : values) {
        if (value.empty()) {
            // An option alone would read as "1"; an empty argument after it is its value.
            args.emplace_back(option);
            args.emplace_back();
        } else {
            args.push_back(option + value);
        }
    }
    return args;
}

int OpenCreateReplyClient(const std::string& quote, const std::string& subject,
                          const std::string& addresses) {
    const ClientSettings& s = program().settings;
    if (s.smtpServer.empty() && s.useSystemMailer == 0) {
        tell::notice(GetMainText(MainText::ClientTitle),
                     GetMainText(MainText::ReplyNeedsEmailAccount));
        return 1;
    }
    // A file of its own for every reply: a second reply, or a second reading window, never
    // replaces the body that an instance started before may not have read yet.
    // The quote goes over as HTML: a plain text would leave the new instance to guess, and the
    // guess takes a "<" of the quote (the creator's address, a plain message's own text) for
    // markup.
    const std::string file = newReplyFile();
    if (file.empty() || SaveFile(file, textToHtml(quote), 0) != 1) {
        LogAt(kLogCrit, "OpenCreateReplyClient", "dlgOpenKVC", logTag(246),
              "cannot write the reply file");
        if (!file.empty()) unlink(file.c_str());
        return 0;
    }
    const std::string executable =
        replyClientProgram.empty() ? rt::executablePath() : replyClientProgram;
    std::vector<std::string> argv = {executable};
    for (std::string& a : replyClientArguments(file, subject, addresses))
        argv.push_back(std::move(a));
    LogAt(kLogVerb, "OpenCreateReplyClient", "dlgOpenKVC", logTag(250),
          "CommandlineCall of external client: " + joined(argv));
    // The new instance deletes the file once it has read it: were it left to this window, closing
    // the window right after the reply could take the quote away before it was read.
    if (executable.empty() || rt::startDetached(argv, "") != 0) {
        unlink(file.c_str());
        return 0;
    }
    return 1;
}

void OpenCreateReply(const std::string& mode, const std::string& html, const std::string& subject,
                     const std::string& addresses) {
    const std::string quote = buildReplyQuote(html, program().settings.citateCharacter);
    if (mode == kReplyModeClient) {
        // The one reply prefix, the same as the mailto: road's whatever the language: a reply
        // is recognised by it in every mail program.
        if (OpenCreateReplyClient(quote, "Re: " + subject, addresses) == 0)
            tell::failure(GetMainTextEx(MainText::MailClientCallFailed, "CLIENT", mode));
        return;
    }
    const std::string url = replyMailtoUrl(addresses, subject, quote);
    LogAt(kLogVerb, "OpenCreateReply", "dlgOpenKVC", logTag(316), "CommandlineCall : " + url);
    frameServices().openWithSystem(url);
}

}  // namespace kv::client

// Replies to a hostile message: the quoted text, the addresses of "reply all", the mailto: link
// and the arguments of the new instance that composes a reply.
//
// What must hold: every line of a quote starts with the citation mark and is no longer than the
// width, and the quoted lines put together give back the text; "reply all" lists lower-case
// addresses without blanks, each once, none of them the user's own (or the sender's address as
// the header gave it); a mailto: value decodes back to the text with CR LF line ends, and no
// address, subject or quote adds a field or a fragment to the link; the new instance's command
// line reads back exactly the file, subject and addresses it was given; the quote handed to it as
// HTML holds no markup but its line breaks and tabs, and gives the quoted text back.
//
// Input: one byte for the quoting width, then the message's HTML, the citation mark, the sender's
// address, the recipients, the user's four own addresses, the subject and a text, separated by
// zero bytes.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "client/app/command_line.h"
#include "client/app/settings.h"
#include "client/reader/replies.h"
#include "client/toolkit/reply_quoting.h"
#include "client/toolkit/text_utils.h"
#include "foundation/text_helpers.h"
#include "fuzz_input.h"
#include "platform/utf16.h"

using kvfuzz::check;

namespace {

using namespace kv::client;

// The text as the quoting reads it: valid UTF-16, any line end a CR.
std::u16string quotedLines(std::string_view text) {
    const std::u16string units = rt::utf8ToUtf16(text);
    std::u16string out;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] == u'\r' && i + 1 < units.size() && units[i + 1] == u'\n') ++i;
        out += units[i] == u'\n' ? u'\r' : units[i];
    }
    return out;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// "\r" + prefix + piece for every piece of every line, pieces at most `width` units long; the
// pieces in order. Nothing is checked for a prefix that holds a CR of its own.
bool quotedPieces(const std::string& quote, std::string_view prefix, size_t width,
                  std::string& joined) {
    if (prefix.find('\r') != std::string_view::npos) return false;
    const std::string mark = rt::utf16ToUtf8(rt::utf8ToUtf16(prefix));
    check(quote.empty() || quote[0] == '\r');
    if (quote.empty()) return true;
    for (const std::string& line : splitAt(quote.substr(1), '\r')) {
        check(line.compare(0, mark.size(), mark) == 0);
        const std::string piece = line.substr(mark.size());
        // A character of two units stands alone in a line of width 1.
        check(rt::utf16Length(piece) <= std::max<size_t>(width, 2));
        joined += piece;
    }
    return true;
}

// ... and put together they give back the text without its line ends.
void checkQuote(const std::string& quote, std::string_view text, std::string_view prefix,
                size_t width) {
    std::string joined;
    if (!quotedPieces(quote, prefix, width, joined)) return;
    std::u16string expected = quotedLines(text);
    std::erase(expected, u'\r');
    check(joined == rt::utf16ToUtf8(expected));
}

bool hasUpperAscii(const std::string& text) {
    for (const char c : text)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

void checkReplyAll(const std::string& result, const std::string& sender,
                   const ClientSettings& own) {
    if (result == sender) return;
    std::unordered_set<std::string> seen;
    for (const std::string& address : splitAt(result, ',')) {
        check(!address.empty() && seen.insert(address).second);
        check(address.find(' ') == std::string::npos && !hasUpperAscii(address));
        for (const std::string* mine :
             {&own.senderAddress, &own.returnAddress, &own.smtpUsername, &own.kessvoUsername})
            check(mine->empty() || address.find(kv::lowerAscii(*mine)) == std::string::npos);
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A mailto: value: unreserved characters and "%XX" only, decoding to the text up to its first
// zero byte with every line end made CR LF.
void checkMailtoValue(const std::string& encoded, std::string_view text) {
    std::string decoded;
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            check(i + 2 < encoded.size() && hexValue(encoded[i + 1]) >= 0 &&
                  hexValue(encoded[i + 2]) >= 0);
            decoded += char(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
            i += 2;
        } else {
            check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.' || c == '~');
            decoded += c;
        }
    }
    std::string lines;
    const std::string_view head = text.substr(0, text.find('\0'));
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r' || head[i] == '\n') {
            if (head[i] == '\r' && i + 1 < head.size() && head[i + 1] == '\n') ++i;
            lines += "\r\n";
        } else {
            lines += head[i];
        }
    }
    check(decoded == lines);
}

// One "?" between the addresses and the fields, one "&" between subject and body, no fragment,
// no blank or control character anywhere.
void checkMailtoUrl(const std::string& url) {
    check(url.compare(0, 7, "mailto:") == 0);
    size_t questions = 0, ampersands = 0;
    for (const char c : url) {
        check(static_cast<unsigned char>(c) > 0x20 && c != 0x7f && c != '#');
        questions += c == '?';
        ampersands += c == '&';
    }
    check(questions == 1 && ampersands == 1);
    check(url.find("?subject=Re:") != std::string::npos);
}

// The arguments, read back the way the started instance reads them.
void checkClientArguments(const std::string& file, const std::string& subject,
                          const std::string& addresses) {
    const std::vector<std::string> args = replyClientArguments(file, subject, addresses);
    check(!args.empty() && args[0] == "-P");
    setProgramArguments(args);
    CommandLineMap map;
    CollectArguments(map);
    check(map.get("ARGS") == "0");
    check(map.get("P") == "1");
    check(map.get("i") == file);
    check(map.get("s") == kv::replaceAll(subject, "\"", "#CM#"));
    check(map.get("r") == addresses);
}

// A quote (or any text) as the new instance gets it: no character of the text makes markup or ends
// an attribute value, and the text comes back from the HTML with every line end a line feed.
void checkQuoteAsHtml(const std::string& text) {
    const std::string html = textToHtml(text);
    const std::string rest = kv::replaceAll(kv::replaceAll(html, "<br>\n", ""),
                                            "<span style='white-space:pre'>\t</span>", "");
    check(rest.find_first_of("<>\"'") == std::string::npos);
    if (!rt::isValidUtf8(text)) return;
    const std::optional<std::string> back = textFromTextHtml(html);
    check(back.has_value());
    std::u16string lines = quotedLines(text);
    std::replace(lines.begin(), lines.end(), u'\r', u'\n');
    check(*back == rt::utf16ToUtf8(lines));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const size_t width = 1 + data[0] % 128;
    const std::vector<std::string> f = kvfuzz::fields(data + 1, size - 1, 10);
    const std::string& html = f[0];
    const std::string& citation = f[1];
    const std::string& text = f[9];

    const std::string reply = buildReplyQuote(html, citation);
    std::string ignored;
    quotedPieces(reply, (citation.empty() ? std::string(">") : citation) + " ", 113, ignored);
    checkQuote(MakeZitat(text, citation, int64_t(width)), text, citation, width);

    ClientSettings own;
    own.senderAddress = f[4];
    own.returnAddress = f[5];
    own.smtpUsername = f[6];
    own.kessvoUsername = f[7];
    const std::string addresses = replyAllAddresses(f[2], f[3], own);
    checkReplyAll(addresses, f[2], own);
    checkMailtoValue(mailtoEncode(text), text);
    checkMailtoUrl(replyMailtoUrl(addresses, f[8], reply));
    checkMailtoUrl(replyMailtoUrl(f[3], f[8], text));
    checkClientArguments(text, f[8], addresses);
    checkQuoteAsHtml(reply);
    checkQuoteAsHtml(text);
    return 0;
}

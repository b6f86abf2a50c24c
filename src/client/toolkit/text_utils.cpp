// Text and system utilities of the client.
#include "client/toolkit/text_utils.h"

#include <algorithm>
#include <vector>

#include "foundation/base64_hex.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/utf16.h"

namespace kv::client {
namespace {

// HTML 4 names of U+00A0 to U+00FF; the empty entries are left as they are.
constexpr const char* kLatin1Names[96] = {
    "",       "",       "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "",       "",       "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "",       "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// Latin-1 signs and letters by name; every other character as its UTF-8. The table covers
// U+00A0 to U+00FF only, so the range is checked before it is indexed.
void appendCharacter(std::string& out, char32_t c) {
    if (c >= 0xA0 && c <= 0xFF && *kLatin1Names[c - 0xA0]) {
        out += '&';
        out += kLatin1Names[c - 0xA0];
        out += ';';
        return;
    }
    rt::appendUtf8(out, c);
}

// How a conversion writes the characters that are markup in HTML. Earlier versions of the program
// escaped only "<" and ">" and left "&" and the quotes as typed; their conversions live on in
// settings files (the signature) and are still read back.
enum class Escaping { AllMarkup, AnglesOnly };

// The characters that are markup in HTML text or attribute values, which htmlEscape writes as
// references.
constexpr std::string_view kMarkup = "&<>\"'";

// The character of a reference that a conversion with `escaping` writes, by its name (what
// stands between "&" and ";"); 0 for any other name.
char32_t referencedCharacter(std::string_view name, Escaping escaping) {
    if (name == "nbsp") return U' ';
    for (const char c : kMarkup) {
        if (escaping == Escaping::AnglesOnly && c != '<' && c != '>') continue;
        const std::string reference = htmlEscape(std::string_view(&c, 1));
        if (name == std::string_view(reference).substr(1, reference.size() - 2)) return char32_t(c);
    }
    for (char32_t c = 0xA0; c <= 0xFF; ++c)
        if (name == kLatin1Names[c - 0xA0] && !name.empty()) return c;
    return 0;
}

std::string convertText(std::string_view text, Escaping escaping) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if ((escaping == Escaping::AllMarkup && kMarkup.find(c) != std::string_view::npos) ||
            c == '<' || c == '>') {
            out += htmlEscape(std::string_view(&c, 1));
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "<br>\n";
        } else if (c == ' ') {
            size_t run = 1;
            while (i + run < text.size() && text[i + run] == ' ') ++run;
            for (size_t pair = 0; pair < run / 2; ++pair) out += "&nbsp;&nbsp;";
            if (run % 2) out += ' ';
            i += run;
            continue;
        } else if (c == '\t') {
            out += "<span style='white-space:pre'>\t</span>";
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            appendCharacter(out, rt::nextCodePoint(text, i));
            continue;
        } else {
            out += c;
        }
        ++i;
    }
    return out;
}

// The text behind `html` when `html` is exactly its conversion with `escaping`.
std::optional<std::string> textOfConversion(std::string_view html, Escaping escaping) {
    static constexpr std::string_view kBreak = "<br>\n";
    static constexpr std::string_view kTab = "<span style='white-space:pre'>\t</span>";
    static constexpr size_t kLongestName = 6;  // "frac12", "Agrave", ...
    std::string text;
    text.reserve(html.size());
    for (size_t i = 0; i < html.size();) {
        const std::string_view rest = html.substr(i);
        if (rest.starts_with(kBreak)) {
            text += '\n';
            i += kBreak.size();
            continue;
        }
        if (rest.starts_with(kTab)) {
            text += '\t';
            i += kTab.size();
            continue;
        }
        const size_t end = html[i] == '&' ? html.find(';', i + 1) : std::string_view::npos;
        if (end != std::string_view::npos && end - i - 1 <= kLongestName) {
            if (const char32_t c = referencedCharacter(html.substr(i + 1, end - i - 1), escaping)) {
                rt::appendUtf8(text, c);
                i = end + 1;
                continue;
            }
        }
        text += html[i++];
    }
    // Blanks, references the text held as it was typed, broken bytes: only a text that converts
    // back to exactly this HTML is the one it was made from.
    if (convertText(text, escaping) != html) return std::nullopt;
    return text;
}

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

std::vector<std::string> outputLines(const std::vector<std::string>& argv) {
    std::string output;
    int status = 0;
    std::vector<std::string> lines;
    if (rt::runProcessCapture(argv, "", &output, &status) != 0) return lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string textToHtml(std::string_view text) {
    return convertText(text, Escaping::AllMarkup);
}

std::optional<std::string> textFromTextHtml(std::string_view html) {
    if (std::optional<std::string> text = textOfConversion(html, Escaping::AllMarkup)) return text;
    return textOfConversion(html, Escaping::AnglesOnly);
}

std::string urlDecode(std::string_view text) {
    const std::u16string units = rt::utf8ToUtf16(text);
    std::u16string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        if (c == u'%') {
            int value = 0;
            for (size_t k = i + 1; k < i + 3 && k < units.size() && hexDigit(units[k]) >= 0; ++k)
                value = value * 16 + hexDigit(units[k]);
            if (value) out += static_cast<char16_t>(value);
            i += 2;
        } else {
            out += c == u'+' ? u' ' : c;
        }
    }
    return rt::utf16ToUtf8(out);
}

std::string utf8ToHex(std::string_view text) {
    return kv::hexEncode(text);
}

std::string Base64DecodeText(std::string_view base64) {
    std::string cleaned;
    for (const char c : base64) {
        if (c == '\r' || c == '\n' || c == '\t') continue;
        cleaned += c == '-' ? '+' : c == '_' ? '/' : c;
    }
    std::string bytes;
    if (cleaned.empty() || !kv::base64Decode(cleaned, bytes)) return {};
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return rt::utf16ToUtf8(units);
}

int ClearFolder(std::string_view folder) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') path += '/';
    std::vector<std::string> names;
    if (rt::listFolder(path, &names) != 0) return 0;
    for (const std::string& name : names) {
        const rt::EntryKind kind = rt::entryKind(path + name, false);
        if (kind == rt::EntryKind::File || kind == rt::EntryKind::Link) rt::removeFile(path + name);
    }
    return 0;
}

void AddAttachmentFolder(int64_t listGadget, std::string_view folder,
                         const AttachmentAdder& addAttachment) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') path += '/';
    std::vector<std::string> names;
    if (!addAttachment || rt::listFolder(path, &names) != 0) return;
    for (const std::string& name : names)
        if (!rt::isFolder(path + name)) addAttachment(listGadget, path + name);
}

std::string GetDefaultPrinter() {
    // "system default destination: NAME" (translated in other locales): the name follows the
    // line's first colon. "no system default destination" holds no colon.
    std::string result;
    for (const std::string& line : outputLines({"lpstat", "-d"})) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = trimSpaces(std::string_view(line).substr(colon + 1));
        if (!name.empty()) result = std::move(name);
    }
    return result;
}

std::string GetPrinterNames() {
    std::string result;
    for (const std::string& line : outputLines({"lpstat", "-p"})) {
        if (line.find(':') == std::string::npos) continue;
        const size_t firstBlank = line.find(' ');
        std::string field;
        if (firstBlank != std::string::npos) {
            const size_t secondBlank = line.find(' ', firstBlank + 1);
            field = line.substr(firstBlank + 1, secondBlank == std::string::npos
                                                    ? std::string::npos
                                                    : secondBlank - firstBlank - 1);
        }
        result += "," + field;
    }
    return result.empty() ? result : result.substr(1);
}

}  // namespace kv::client

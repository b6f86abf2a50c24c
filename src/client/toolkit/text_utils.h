// Small text and system utilities that the client's windows share: plain text to HTML, URL
// decoding, hexadecimal dumps, Base64 back to text, emptying a folder and the printers the
// printing system knows. (The plain header of a container file: client/app/container_opening.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::client {

// An HTML fragment showing the text as it was typed: "&", "<", ">" and both quotes as references
// (htmlEscape's), so that a typed "&lt;b&gt;" shows as written and the fragment may stand in an
// attribute value too; Latin-1 signs and letters as named references, line breaks as "<br>" +
// line feed, pairs of blanks as "&nbsp;&nbsp;", tabs kept in a pre-formatted span, every other
// character of any script as its UTF-8. Works on code points: a byte that starts no well-formed
// UTF-8 sequence becomes U+FFFD, so the fragment is always valid UTF-8. Linear in the text's
// length.
std::string textToHtml(std::string_view text);

// The text that textToHtml turned into `html`, when `html` is exactly such a conversion (its
// line breaks come back as line feeds), or the conversion of earlier versions of the program,
// which left "&" and the quotes as typed (such HTML is read with them as they stand); nothing when
// it is neither, for HTML that someone wrote, whose markup is no conversion of typed text.
std::optional<std::string> textFromTextHtml(std::string_view html);

// "%XX" gives the character with that code (0 to 255; code 0 gives nothing), "+" a blank.
std::string urlDecode(std::string_view text);

// Two upper-case hexadecimal digits for every byte of the text's UTF-8 form.
std::string utf8ToHex(std::string_view text);

// The inverse of base64EncodeString: Base64 of UTF-16LE bytes back to the text. An odd last byte
// is dropped; text that is no Base64 gives the empty text.
std::string Base64DecodeText(std::string_view base64);

// Deletes every file (and symbolic link) directly inside the folder; folders stay. Returns 0.
int ClearFolder(std::string_view folder);

// The name of the system's default printer as "lpstat -d" reports it, or the empty text.
std::string GetDefaultPrinter();

// The printers "lpstat -p" lists, joined by "," in its order; the empty text when none.
std::string GetPrinterNames();

// Hands every entry directly inside the folder that is not a folder (hidden files included; the
// walk does not descend) to `addAttachment` with the list gadget and its path, in listing order.
// A folder that cannot be listed adds nothing.
using AttachmentAdder = std::function<void(int64_t listGadget, const std::string& path)>;
void AddAttachmentFolder(int64_t listGadget, std::string_view folder,
                         const AttachmentAdder& addAttachment);

}  // namespace kv::client

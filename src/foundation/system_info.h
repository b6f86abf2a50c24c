// The machine and its surroundings: host and login name, running an external program for its
// output, the type of a file by the "mimetype" program, and the mail exchanger of a domain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// The host name with blanks at both ends removed; "unknown" when the system gives none.
std::string GetComputerName();

// The login name of the process (getlogin); "unknown" when the system gives none.
std::string GetUserName();

// Runs `program` (a name searched in PATH, or a path) with `parameters` as its arguments, one
// element per argument exactly as given (no shell, no splitting), in `workingFolder` (the empty
// text: the current folder). Returns everything it wrote to standard output, one byte per
// character (Latin-1, a piece ending at a zero byte inside it), each piece as read from the pipe
// followed by `pieceSuffix`; the empty text when it could not be started. `hidden` has no effect
// here. Blocks until the program has ended.
std::string runProgramOutput(const std::string& program, const std::vector<std::string>& parameters,
                             const std::string& workingFolder, const std::string& pieceSuffix,
                             uint8_t hidden);

// The MIME type that "mimetype -b" prints for the file: its first line without CR, LF and blanks
// at both ends, and only when it has the form type "/" subtype; the empty text otherwise (program
// missing, no output, anything else). The path reaches the program as one argument.
std::string mimeTypeByProgram(const std::string& path);

// True for a syntactically valid DNS domain name (labels of letters, digits and "-", not starting
// or ending with "-", 1 to 63 characters each, at most 253 in all, one final "." allowed).
bool isValidDomainName(const std::string& domain);

// The mail exchanger of `domain` (type "MX": the host of the answer's "mail exchanger = PREF
// HOST" line with the lowest preference, the first of equal ones), or for any other type the
// host after "Name:" in the answer, asked of the "nslookup" program. No final "." and no tabs.
// Answers, failures included, are kept per domain and type for the life of the process, so
// "nslookup" runs at most once per key. An invalid domain gives the empty text without a lookup.
std::string lookupMxHost(const std::string& domain, const std::string& type);

// What lookupMxHost takes from an answer of "nslookup" for `type`: for "MX" the host of the
// "mail exchanger = PREF HOST" line with the lowest preference (the first of equal ones; "" when
// the answer says the domain does not exist), else the host after the first "Name:". The host is
// made of letters, digits, "." and "-" only, without a final ".".
std::string hostFromNslookupAnswer(const std::string& answer, const std::string& type);

}  // namespace kv

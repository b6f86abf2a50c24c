// The command line of kessvo_client: the program's arguments as a map of options and positional
// arguments, the optional Base64 form of string values (-b), the attachment list of the create
// and compose operations, and the usage screen.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv::client {

// Text keys to text values; a key never written reads as "". Keys are case-sensitive.
class CommandLineMap {
  public:
    std::string get(const std::string& key) const;
    void set(const std::string& key, const std::string& value);
    void clear() { values_.clear(); }

  private:
    std::unordered_map<std::string, std::string> values_;
};

CommandLineMap& commandLineMap();

// The process's arguments without the program path, as the program entry received them; the
// first argument that begins with "-psn_" is left out.
void setProgramArguments(const std::vector<std::string>& arguments);
const std::vector<std::string>& programArguments();

// Fills `map`: "-Xvalue", or "-X" followed by a non-option argument, or "-X" alone ("1");
// other arguments are positional "-1", "-2"...; "ARGS" their count. Returns 0. A file opened
// from the desktop arrives here as a positional argument: the desktop starts a process of its own
// for each file (the program's .desktop entry).
int CollectArguments(CommandLineMap& map);

// The value as the operations use it: Base64-decoded (UTF-8) when -b is set and the value is
// not made of digits alone. `secret` keeps the value out of the log.
std::string HandleComandlineParam(const std::string& value, bool secret = false);

// The attachment list as the library and the compose window take it: a JSON object with one
// member per path, named by the path, each an empty object, in the order of `paths`; "{}"
// without attachments.
std::string attachmentListJson(const std::vector<std::string>& paths);

// The attachment list from the positional arguments "-first", "-first+1"... up to the first
// empty one, as attachmentListJson gives it (in argument order, a path given twice once, at its
// first place); stored under "list". More than
// kMaxAttachments paths show the error box 86 naming the limit and end the program with exit
// status 86, before any file is examined. A path that names no existing file (even after Base64
// decoding) shows the error box 60 and ends the program with exit status 60.
std::string parseFileList(int64_t first);

// Readers find a container's header within its first 32,768 bytes, and every attachment adds a
// group of lines to it, some 120 bytes even for a short name and a small file: a set of 250 fits
// only when nearly all of them are such. Composing refuses more than this many at once, before
// any file is looked at; below it the library decides by the header the parts really give
// (app/attachment_room.h).
inline constexpr size_t kMaxAttachments = 249;

// 0 when `count` attachments may go into one container; otherwise shows the error box that names
// the limit and returns its code (86).
int64_t checkAttachmentCount(size_t count);

// The lines of the usage screen after the intro line; the first `copiedLines` of them are what
// the copy key puts on the clipboard.
std::vector<std::string> usageLines();
inline constexpr size_t kUsageCopiedLines = 85;

// Writes text and a line feed to standard output and returns text + "\n".
std::string PrintUsageLine(const std::string& text);

// Shows the usage screen; on a terminal it waits for ESC or ENTER (C copies the text to the
// clipboard); otherwise it prints and returns at once. Returns 0.
int PrintUsage(const std::string& intro);

}  // namespace kv::client

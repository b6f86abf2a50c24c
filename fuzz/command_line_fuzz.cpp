// The program's command line: the arguments read into options and positional arguments, the
// values decoded from Base64 when -b is given, the attachment list made of the positional
// arguments, and what the operations make of the values they read (subject, reminder days,
// transaction ids, the container path).
//
// What must hold: under -b every value that is Base64 of a UTF-8 text (and not a number) reads
// as that text, and any value reads as valid UTF-8 or as given; the attachment list is a JSON
// object whose members are exactly the named files (as UTF-8 text); the values the operations
// derive keep their promises (no "#CM#" left in a subject, days from 1 to 99, ids of letters,
// digits, "-" and "," only, no scheme left in a container path).
//
// Input: one byte of flags (bit 0: -b given, bit 1: the positional arguments name files of the
// run), then up to sixteen arguments separated by zero bytes; the last one is also Base64-encoded
// and decoded back.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/app/cmd_config.h"
#include "client/app/cmd_transactions.h"
#include "client/app/command_line.h"
#include "client/reader/open_container.h"
#include "foundation/base64_hex.h"
#include "foundation/text_helpers.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/json.h"
#include "platform/utf16.h"

using kvfuzz::check;

namespace {

using namespace kv::client;

std::string folder;    // the run's working folder, with a trailing slash
int startFolder = -1;  // the folder the run was started in, open

bool namesFile(const std::string& path) {
    return rt::fileSize(path) >= 0 && !rt::isFolder(path);
}

// What the attachment list takes for a positional argument: the path as given when it names a
// file, else its decoded form.
std::string resolved(const std::string& argument) {
    return namesFile(argument) ? argument : HandleComandlineParam(argument);
}

// Makes the file a positional argument names (as given or decoded), when it is a plain name.
void provide(const std::string& argument) {
    const std::string name = HandleComandlineParam(argument);
    if (name.empty() || name.size() > 200 || name == "." || name == ".." ||
        name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return;
    rt::saveFileAtomic(folder + name, "attachment", 0600);
}

void checkFileList(CommandLineMap& map) {
    std::vector<std::string> positional;
    for (int n = 1; !map.get("-" + std::to_string(n)).empty(); ++n)
        positional.push_back(map.get("-" + std::to_string(n)));
    std::set<std::string> expected;
    for (const std::string& argument : positional) {
        const std::string path = resolved(argument);
        if (!namesFile(path)) return;  // the program would end with its message here
        // As the library's interface carries it: text, so a name that is no UTF-8 arrives with
        // U+FFFD in place of its stray bytes (and is then not found).
        expected.insert(rt::utf16ToUtf8(rt::utf8ToUtf16(path)));
    }
    if (expected.size() > kMaxAttachments) return;
    const rt::JsonDocumentPtr list = rt::jsonParse(parseFileList(1));
    check(list && list->root().isObject());
    std::set<std::string> listed;
    for (const rt::JsonMember* member : list->root().members()) listed.insert(member->key);
    check(listed == expected);
}

void checkDerivedValues(const CommandLineMap& map) {
    const std::string subject = composeSubject(HandleComandlineParam(map.get("s")));
    check(subject.find("#CM#") == std::string::npos);
    check(subject == kv::trimSpacesAndTabs(subject));
    const int64_t days = composeReminderDays(map.get("d"));
    check(days >= 1 && days <= 99);
    const std::string ids = normaliseTransactionIds(HandleComandlineParam(map.get("i")));
    check(
        ids.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-,") ==
        std::string::npos);
    check(ids.empty() || ids.find_first_not_of(',') != std::string::npos);
    const std::string container = containerPathFromArgument(HandleComandlineParam(map.get("i")));
    check(container.find("://") == std::string::npos);
}

void runOne(const uint8_t* data, size_t size) {
    std::vector<std::string> arguments = kvfuzz::fields(data + 1, size - 1, 16);
    while (!arguments.empty() && arguments.back().empty()) arguments.pop_back();
    if (data[0] & 1) arguments.insert(arguments.begin(), "-b");
    setProgramArguments(arguments);
    CommandLineMap& map = commandLineMap();
    map.clear();
    check(CollectArguments(map) == 0);
    const bool base64 = map.get("b") == "1";

    // Every option's value as the operations read it.
    for (const std::string& argument : arguments) {
        if (argument.size() < 2 || argument[0] != '-') continue;
        const std::string value = map.get(argument.substr(1, 1));
        const std::string read = HandleComandlineParam(value);
        check(read == value || (base64 && rt::isValidUtf8(read)));
    }
    // A text given in Base64 reads as itself.
    const std::string text = arguments.empty() ? std::string() : arguments.back();
    const std::string encoded = kv::base64Encode(text);
    if (base64 && !text.empty() && rt::isValidUtf8(text) && text.find('\0') == std::string::npos &&
        !kv::isNumeric(encoded, false))
        check(HandleComandlineParam(encoded) == text);

    std::vector<std::string> left;
    check(rt::listFolder(folder, &left) == 0);
    for (const std::string& entry : left) rt::deleteTree(folder + entry);
    if (data[0] & 2)
        for (int n = 1; !map.get("-" + std::to_string(n)).empty(); ++n)
            provide(map.get("-" + std::to_string(n)));
    checkFileList(map);
    checkDerivedValues(map);
}

}  // namespace

// The run's files are made in a folder of its own, and relative names are read there; libFuzzer
// reads its corpus and writes what it finds by the paths it was given, relative to where it was
// started. So the run enters its folder for each input only, and a find is written where the run
// started: its paths made absolute, or the starting folder named for them.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    folder = kvfuzz::runFolder("command-line");
    startFolder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(startFolder >= 0);
    static std::vector<std::string> kept;
    static std::vector<char*> pointers;
    const std::string start = std::filesystem::current_path().string();
    bool prefixGiven = false;
    for (int i = 0; i < *argc; ++i) {
        std::string argument = (*argv)[i];
        for (const std::string flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            if (argument.rfind(flag, 0) != 0) continue;
            prefixGiven = true;
            if (argument.size() > flag.size() && argument[flag.size()] != '/')
                argument = flag + start + "/" + argument.substr(flag.size());
        }
        kept.push_back(argument);
    }
    if (!prefixGiven) kept.push_back("-artifact_prefix=" + start + "/");
    for (std::string& argument : kept) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(kept.size());
    *argv = pointers.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    check(::chdir(folder.c_str()) == 0);
    runOne(data, size);
    check(::fchdir(startFolder) == 0);
    return 0;
}

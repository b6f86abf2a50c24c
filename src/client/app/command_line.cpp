/*
 * Turns the program's arguments into the option map that the operations read, and prints the usage
 * screen. setProgramArguments has to come first, then CollectArguments on the map of
 * commandLineMap(), because decoding looks up "b" there and parseFileList reads the positional
 * entries from it. parseFileList writes its result back into the same map and can end the process.
 * The usage screen waits for keys only when standard input is a terminal, and keeps serving the
 * clipboard while it waits.
 */
#include "client/app/command_line.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "client/app/client_globals.h"
#include "client/app/frame_misc.h"
#include "client/app/main_frame.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "foundation/base64_hex.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/json.h"

namespace kv::client {

namespace {

// The filtered arguments of the process: setProgramArguments replaces them, CollectArguments reads
// them.
std::vector<std::string> arguments;

// A negative size means that nothing was found at the path. Callers that need a file also have to
// rule out a folder.
bool namesFile(const std::string& path) {
    return rt::fileSize(path) >= 0;
}

// Raw key mode of the terminal for the life of the object.
class RawTerminal {
  public:
    RawTerminal() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        // Without ICANON a key arrives before ENTER is pressed, and without ECHO it is not printed
        // into the usage text. VMIN and VTIME of 0 make a read return at once, so the loop can go
        // on serving the clipboard.
        raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        // Set only when the mode really changed, so the destructor does not write settings to an
        // input that is no terminal or refused them.
        active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() {
        if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    // A copy would restore the terminal at its own end, while the other object still counts on raw
    // mode.
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    // The key waiting, -1 when none; -2 when the input has ended. In raw mode a read with no
    // key waiting returns nothing, as at the end of the input: only a read that poll announced
    // tells the end.
    static int readKey() {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, 0) <= 0) return -1;
        // POLLIN is tested first, so keys still waiting when the terminal hangs up are read before
        // the end is reported.
        if (!(input.revents & POLLIN)) return (input.revents & (POLLHUP | POLLERR)) ? -2 : -1;
        unsigned char key = 0;
        const ssize_t got = read(STDIN_FILENO, &key, 1);
        if (got == 1) return key;
        return got == 0 ? -2 : -1;
    }

  private:
    termios saved_{};
    bool active_ = false;
};

// Puts the text on the clipboard of the display, loading the windows for it, and says what
// happened: there is no clipboard without a display.
void copyToClipboard(const std::string& text) {
    if (!displayNamed()) {
        PrintUsageLine("not copied: there is no display, so there is no clipboard");
        return;
    }
    const WindowsModule* windows = windowsForDisplay();
    if (windows && windows->clipboardSetText(text)) {
        PrintUsageLine("copied");
        return;
    }
    PrintUsageLine("not copied: the display's clipboard cannot be reached");
}

// Lets the toolkit answer the programs that paste: the copied text is this program's to hand
// out while the screen is open.
void serveClipboard() {
    if (windowsAvailable()) loadedWindowsModule()->eventPoll();
}

void waitForKeys(const std::string& clipboardText) {
    RawTerminal terminal;
    // Each round takes at most one key and then sleeps 20 ms, which keeps the wait from using a
    // whole processor.
    for (;;) {
        const int key = RawTerminal::readKey();
        if (key == 'c' || key == 'C') {
            copyToClipboard(clipboardText);
            // 50 rounds of 20 ms serve the clipboard for about a second after a copy before the
            // next key is read. Keys pressed meanwhile stay in the terminal's input.
            for (int i = 0; i < 50; ++i) {
                serveClipboard();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        serveClipboard();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Ends on ESC (27), ENTER (13 or 10) or the end of the input (-2). Without the last, a
        // closed terminal would keep the process looping for ever.
        if (key == 27 || key == 13 || key == 10 || key == -2) break;
    }
}

}  // namespace

std::string CommandLineMap::get(const std::string& key) const {
    // Looks up with find, so that asking for an option does not create it. An option that was not
    // given and one given an empty value read the same.
    const auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
}

void CommandLineMap::set(const std::string& key, const std::string& value) {
    values_[key] = value;
}

CommandLineMap& commandLineMap() {
    // Created at the first call and shared by the whole process; callers get a reference, so what
    // one sets the others see.
    static CommandLineMap map;
    return map;
}

void setProgramArguments(const std::vector<std::string>& given) {
    arguments.clear();
    bool psnDropped = false;
    for (const std::string& argument : given) {
        // Left in, "-psn_0_1" would be taken as option "p" with the value "sn_0_1". Only the first
        // such argument is dropped; a later one is kept and read that way.
        if (!psnDropped && argument.rfind("-psn_", 0) == 0) {
            psnDropped = true;
            continue;
        }
        arguments.push_back(argument);
    }
}

const std::vector<std::string>& programArguments() {
    return arguments;
}

// For example "-o out.txt a.txt b.txt" gives "o" = "out.txt", "-1" = "a.txt", "-2" = "b.txt" and
// "ARGS" = "2". Option keys are one character at most, so they cannot collide with "-1", "list" or
// "ARGS". An option given twice keeps its last value.
int CollectArguments(CommandLineMap& map) {
    std::string pendingKey;
    bool expectingValue = false;
    int64_t positional = 0;
    for (const std::string& argument : arguments) {
        if (!argument.empty() && argument[0] == '-') {
            const std::string key = argument.substr(1, 1);
            if (argument.size() > 2) {
                map.set(key, argument.substr(2));
                expectingValue = false;
            } else {
                // The "1" stands until a value follows. An argument with a leading dash is taken
                // as the next option instead, so such a value must be attached: "-s-x" sets "s" to
                // "-x", while "-s -x" leaves "s" at "1".
                map.set(key, "1");
                expectingValue = true;
            }
            pendingKey = key;
        } else if (expectingValue) {
            map.set(pendingKey, argument);
            pendingKey.clear();
            expectingValue = false;
        } else {
            // Numbering starts at 1 and has no gaps, which parseFileList needs, as it stops at the
            // first number without a value.
            map.set("-" + std::to_string(++positional), argument);
            pendingKey.clear();
        }
    }
    map.set("ARGS", std::to_string(positional));
    return 0;
}

std::string HandleComandlineParam(const std::string& value, bool secret) {
    if (value.empty()) return "";
    // Decoding needs "b" to be exactly "1", as a bare -b leaves it; when a plain argument follows
    // -b, that argument becomes its value and nothing is decoded. Numbers pass unchanged, so "-d
    // 3" works with or without -b.
    if (commandLineMap().get("b") != "1" || isNumeric(value, false)) return value;
    const std::string shown = secret ? "***" : value;
    KV_LOG(kLogVerb, "main", logTag(455), "Decode base64 [" + shown + "].");
    std::string result = value;
    const std::string decoded = base64DecodeString(value, 2);
    if (!decoded.empty()) {
        result = decoded;
    } else {
        // A value that does not decode, or decodes to nothing, is used as it was given, with only
        // a warning in the log. Callers therefore cannot tell from the result whether decoding
        // took place.
        KV_LOG(kLogWarn, "main", logTag(461), "Unable to decode base64 [" + shown + "].");
    }
    KV_LOG(kLogVerb, "main", logTag(463), "Decoded version: [" + (secret ? "***" : result) + "]");
    return result;
}

int64_t checkAttachmentCount(size_t count) {
    if (count <= kMaxAttachments) return 0;
    KV_LOG(kLogCrit, "main", 0,
           std::to_string(count) + " attachments chosen; a container holds at most " +
               std::to_string(kMaxAttachments));
    tell::failure(kSdkTooManyAttachments, std::to_string(kMaxAttachments), std::to_string(count));
    return kSdkTooManyAttachments;
}

std::string attachmentListJson(const std::vector<std::string>& paths) {
    // Written member by member: the text keeps the list's order, which is the order the user gave
    // (a JSON object built whole would put its members in the writer's order).
    std::string text = "{";
    rt::JsonValue name;
    for (const std::string& path : paths) {
        // Longer than the opening brace means a member is already there. Two paths give
        // {"a.txt":{},"b.txt":{}}; jsonWrite supplies the quotes and escapes. Equal paths would
        // become equal members, so parseFileList removes duplicates beforehand.
        if (text.size() > 1) text += ",";
        name.setString(path);
        text += rt::jsonWrite(name) + ":{}";
    }
    return text + "}";
}

std::string parseFileList(int64_t first) {
    CommandLineMap& map = commandLineMap();
    // The limit is checked on distinct arguments as typed, so one path repeated 300 times counts
    // once. A plain path and its Base64 form still count as two here, though they end up as one
    // entry in the list.
    std::set<std::string> named;
    for (int64_t n = first; !map.get("-" + std::to_string(n)).empty(); ++n)
        named.insert(map.get("-" + std::to_string(n)));
    if (const int64_t refused = checkAttachmentCount(named.size())) EndProgram(int(refused));
    std::vector<std::string> files;
    std::set<std::string> listed;
    for (int64_t n = first;; ++n) {
        std::string file = map.get("-" + std::to_string(n));
        if (file.empty()) break;
        KV_LOG(kLogVerb, "main", logTag(480), "Examine file to attach: [" + file + "]");
        // The argument is first tried as typed and decoded only when it names no file. Plain
        // paths, such as those the desktop passes, thus work even with -b, and an existing file
        // wins over what its name would decode to.
        if (!namesFile(file) || rt::isFolder(file)) file = HandleComandlineParam(file);
        if (!namesFile(file) || rt::isFolder(file)) {
            KV_LOG(kLogVerb, "main", logTag(484),
                   "Can not access file [" + file + "]. Display error and stop program.");
            tell::failure(kSdkFileNotFound, file);
            EndProgram(kSdkFileNotFound);
        }
        // Compared after decoding, so a file named once plainly and once in Base64 is listed once.
        // The set finds repeats, while the vector keeps the order of the arguments.
        if (listed.insert(file).second) files.push_back(file);
    }
    const std::string text = attachmentListJson(files);
    map.set("list", text);
    return text;
}

std::vector<std::string> usageLines() {
    const std::string& p = program().executableName;
    // The last three lines, a blank one and the two key hints, must stay at the end: PrintUsage
    // leaves them out of the copied text and of output without a terminal. kUsageCopiedLines
    // counts the 85 lines before them, so adding or removing a line there means changing that
    // number too.
    return {"",
            p + " - " + program().aboutText,
            "",
            "Usage:",
            "  " + p + " <OPERATIONS> <PARAMETERS> <POTENTIAL ATTACHMENTS>",
            "",
            "  MISCELLANEAOUS OPTIONS:",
            "    -h This output.",
            "    -l Specifies log file to log to. No logging will be done without this.",
            "    -v Verbose mode. Increases log level to verbose. Requires -l.",
            "    -b All given string parameters are utf8 and then base64 encoded (command line "
            "input)",
            "",
            "  OPERATIONS:",
            "    -C Configuration Dialog (optional followed by mailclient name).",
            "    -D Decrypt.",
            "    -E Extract.",
            "    -G Get configuration.",
            "    -I Invite user.",
            "    -M Create velmo.",
            "    -P Compose dialog.",
            "    -R Request transaction information.",
            "    -A Set up an account: its configuration is downloaded and stored in the settings.",
            "",
            "  GET CONFIGURATION:",
            "    -e E-mail address registered with kessvo. Optional if URL is specified.",
            "    -p kessvo Password or SHA1 of password. Optional if URL is specified.",
            "    -U The URL to reach the kessvo service (" + std::string(kPortalAddress) + ").",
            "       Optional if email and password are specified.",
            "    -o The complete filename incl. path to the result file to create (overwrite).",
            "",
            "  SET UP ACCOUNT:",
            "    -e E-mail address registered with kessvo, or the kessvo user name with -U.",
            "    -p kessvo Password.",
            "    -U Optional URL of the kessvo service; without it the provider is looked up by",
            "       the e-mail address.",
            "",
            "  DECRYPTING:",
            "    -i The complete filename incl. path to the kessvo-file to open.",
            "",
            "  EXTRACT:",
            "    -i The complete filename incl. path to the kessvo-file to extract.",
            "    -o The path where the content should get extracted.",
            "",
            "  CREATING VELMO:",
            "    -i The complete filename incl. path to the plain text or HTML",
            "       message body content.",
            "    -o The complete filename incl. path to the kessvo-file",
            "       to create (overwrite!). Use #id (lower case) as placeholder",
            "       to insert the transaction id into the filename.",
            "    -s The subject for the message (use quotation-marks).",
            "    -r One or more recipient e-mail addresses divided using semicolon (;).",
            "    -d How many days this transaction will be active.",
            "    -c Optional communication e-mail address (similar to sender address). Overrides "
            "settings!",
            "    -n Optional sender name. Overrides settings!",
            "",
            "  COMPOSE DIALOG:",
            "    -i The complete filename incl. path to the plain text or HTML",
            "       message body content.",
            "    -s The subject for the message (use quotation-marks).",
            "    -r One or more recipient e-mail addresses divided using semicolon (;).",
            "    -d How many days this transaction will be active.",
            "",
            "  REQUEST TRANSACTION INFORMATION:",
            "    -i A list of transaction id's you want to get information about.",
            "       The list is seen as string and needs to divide multiple numbers",
            "       by commas or semicolon.",
            "    -o The complete filename incl. path to the result JSON file to create "
            "(overwrite).",
            "",
            "",
            "  Creating a velmo, tarvel or dunrix document:",
            "    " + p + " -M -o 'velmo.kvc' -i 'msgBody.html' -d 3 \\",
            "        -s 'Subject' -r 'recip1;recip2' 'attach1.txt' 'attach2.jpg'",
            "",
            "  Decrypting a kessvo document:",
            "    " + p + " -D -i 'velmo.kvc'",
            "",
            "  Getting the configuration:",
            "    " + p + " -G [-e 'user@example.com' -p 'Password'] [-U 'kessvoURL']",
            "        -o 'config.json'",
            "",
            "  Setting up an account:",
            "    " + p + " -A -e 'user@example.com' -p 'Password'",
            "",
            "It is recommended to cover each parameter using quotation marks. It is",
            "absolutely needed in case of spaces or other special chars.",
            "",
            "Press ESC or ENTER to close this dialogue.",
            "Press C to copy the text to your clipboard."};
}

std::string PrintUsageLine(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushed at once, because standard output may be buffered and the text has to be visible
    // before the program starts waiting for a key.
    std::fflush(stdout);
    return text + "\n";
}

int PrintUsage(const std::string& intro) {
    PrintUsageLine(intro);
    const std::vector<std::string> lines = usageLines();
    // Standard input decides, not the output: with the output sent to a file but the keyboard
    // attached, the screen still waits for a key.
    const bool interactive = isatty(STDIN_FILENO) == 1;
    std::string clipboardText;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Without a terminal nobody can press a key, so printing stops before the key hints.
        if (!interactive && i >= kUsageCopiedLines) break;
        const std::string printed = PrintUsageLine(lines[i]);
        // Collects exactly what was printed, line feeds included. The intro line is printed before
        // the loop and so is not part of what C copies.
        if (i < kUsageCopiedLines) clipboardText += printed;
    }
    if (interactive) waitForKeys(clipboardText);
    return 0;
}

}  // namespace kv::client

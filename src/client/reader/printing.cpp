/*
 * Prepares the printer list for the choice window and runs the lp command for the chosen printer.
 * The command is built apart from its execution, so the log line shows the same arguments that are
 * run.
 */
#include "client/reader/printing.h"

#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "platform/process.h"

namespace kv::client {

PrinterChoices printerChoices(const std::string& printerList, const std::string& defaultPrinter) {
    const std::string list = replaceAll(printerList, "\"", "");
    PrinterChoices choices;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        choices.entries.push_back(
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // The search goes on after a match, so a later duplicate wins: "A,B,A" with default "A"
        // selects 2.
        if (choices.entries.back() == defaultPrinter)
            choices.selected = int(choices.entries.size()) - 1;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // The loop has added at least one entry even for an empty list, so position 0 exists.
    if (choices.selected < 0) choices.selected = 0;
    return choices;
}

std::vector<std::string> printCommand(const std::string& documentFile,
                                      const std::string& printerName) {
    std::vector<std::string> argv = {"lp"};
    if (!printerName.empty() && printerName != "default") {
        argv.emplace_back("-d");
        argv.push_back(printerName);
    }
    argv.insert(argv.end(), {"-o", "media=A4", documentFile});
    return argv;
}

int PrintFileLp(const std::string& documentFile, const std::string& printerName, int* outcome) {
    const std::vector<std::string> argv = printCommand(documentFile, printerName);
    std::string line = "Calling:";
    for (const std::string& a : argv) line += " " + a;
    LogMessage(kLogInfo, line);
    int status = 0;
    const int started = rt::runProcess(argv, "", nullptr, &status);
    // A start failure comes first: status may still be 0 then, which would read as success.
    const int result = started != 0 ? started : status;
    if (result != 0)
        LogAt(kLogWarn, "PrintFileLp", "dlgOpenDunrix", 0,
              "lp ended with status " + std::to_string(result));
    // The return value is 0 even after a failure, so a caller that must know has to pass outcome.
    if (outcome != nullptr) *outcome = result;
    return 0;
}

}  // namespace kv::client

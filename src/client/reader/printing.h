// Printing a document file through the system's print commands: the printers "lpstat" reports,
// the user's choice among them, and the "lp" command that prints.
#pragma once

#include <string>
#include <vector>

namespace kv::client {

// The entries of the printer choice and the one selected at first.
struct PrinterChoices {
    std::vector<std::string> entries;
    int selected = -1;  // -1 only when there is no entry
};

// The entries of a ","-separated printer list with every double quote removed (an empty list
// gives one empty entry), the last one equal to the default printer selected, else the first.
PrinterChoices printerChoices(const std::string& printerList, const std::string& defaultPrinter);

// The command that prints `documentFile` on A4 paper: on the system's default printer when
// `printerName` is "" or "default", else on that printer.
std::vector<std::string> printCommand(const std::string& documentFile,
                                      const std::string& printerName);

// Prints the file with "lp" and waits until the command has ended; a failure is logged. Returns 0.
// `outcome` (if given) receives 0 when lp took the file, else what went wrong: the start failure,
// or lp's exit status; the window tells the user of it.
int PrintFileLp(const std::string& documentFile, const std::string& printerName,
                int* outcome = nullptr);

// Asks on which printer to print, in a small window over `parentWindow` (0: none), with the
// system's printers and the default one selected, in the loaded language. The chosen name, or ""
// when the user cancelled (the cancel button, Escape, the close box) or chose Print while the
// system has no printer, which the user is told. When the window cannot be opened the default
// printer's name is returned without asking.
std::string PrinterSelectionWindow(int64_t parentWindow);

}  // namespace kv::client

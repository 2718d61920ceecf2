#pragma once
// Texts in the line-based files the programs write for people and read back
// (the HID trace, the emulator's state file): in double quotes, with
// backslash, double quote and bytes below 0x20 or 0x7F escaped as \\, \",
// \n, \r, \t or \xHH (as log lines escape them), so a text may hold
// anything and still stays on its line.
#include <stdexcept>
#include <string>

namespace tvx {

std::string QuoteText(const std::string& text);

// Reads the quoted text at the start of `in` (blanks before it skipped) and
// removes it from `in`. Throws std::invalid_argument saying what is wrong
// when `in` does not start with a well-formed one.
std::string TakeQuotedText(std::string& in);

} // namespace tvx

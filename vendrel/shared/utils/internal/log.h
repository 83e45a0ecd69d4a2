// The program's standard log: one line on standard error, prefixed with the
// local date and time as "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <string>
#include <string_view>

namespace vendrel {

// Writes one log line with one write to standard error. Best effort: a
// failed or short write is dropped and never reported; with SIGPIPE
// ignored (the loader's choice) a reader that went away ends nothing.
void Log(std::string_view message);

// What a log line shows for an error that has no text.
inline constexpr std::string_view kNoErrorText = "(no error text)";

// Text from outside the program (a server's or the driver's error, a path
// in an error) as a log line shows it: escaped as Escape does, so that it
// stays on its one line and cannot pass for another; empty, kNoErrorText.
std::string OutsideText(std::string_view text);

}  // namespace vendrel

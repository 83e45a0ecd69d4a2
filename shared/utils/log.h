// The program's standard log: one line on standard error, prefixed with the
// local date and time as "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <string_view>

namespace vendrel {

void Log(std::string_view message);

}  // namespace vendrel

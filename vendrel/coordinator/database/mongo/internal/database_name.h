// The database names that MongoDB takes, checked before anything is sent.
#pragma once

#include <string_view>

#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// An error of kind kInvalidSettings when MongoDB would refuse name as a
// database: longer than 63 bytes, or holding "/", "\", ".", '"', "$", a
// blank or a NUL. Empty passes: it means the connection string's database
// or "test". The text never repeats the name.
Error CheckDatabaseName(std::string_view name);

}  // namespace vendrel::mongo

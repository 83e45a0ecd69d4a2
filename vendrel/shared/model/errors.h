// The shared "not found" error that every repository returns for a missing
// record. Compare with ==; it is one value for the whole process.
#pragma once

#include "vendrel/shared/utils/error.h"

namespace vendrel::model {

// Kind kNotFound, text "The requested object could not be found".
extern const Error ErrNotFound;

}  // namespace vendrel::model

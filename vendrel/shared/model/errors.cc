/*
 * Defines the one not-found error value that repositories share.
 */
#include "vendrel/shared/model/errors.h"

namespace vendrel::model {

const Error ErrNotFound = Error::NotFound("The requested object could not be found");

}  // namespace vendrel::model

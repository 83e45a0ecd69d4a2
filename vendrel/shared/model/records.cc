/*
 * Joins the two identifiers with a slash, subject first.
 */
#include "vendrel/shared/model/records.h"

namespace vendrel::model {

std::string SubjectCheckID::String() const {
  return SubjectID.String() + "/" + CheckID.String();
}

}  // namespace vendrel::model

/*
 * Joins the version and build constants into a newline-terminated banner.
 */
#include "coordinator/version.h"

namespace vendrel::coordinator {

const char* const Version = "0.4.1";
const char* const Build = "00000000";

std::string VersionInfo() {
  // The leading std::string makes + concatenate; two raw pointers cannot be added.
  return std::string("Vendrel Coordinator v") + Version + " (" + Build + ")\n";
}

}  // namespace vendrel::coordinator

// The load run: connect, store the sample data through one application
// context, close the context and then the connection.
#pragma once

#include "vendrel/coordinator/config/config.h"

namespace vendrel::loader {

// Returns when the run completed; ends the process itself with status 2
// when the connection fails and with status 1 when no context opens.
void RunLoad(config::Configuration config);

}  // namespace vendrel::loader

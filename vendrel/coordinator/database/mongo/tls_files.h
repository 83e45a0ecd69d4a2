// Checks the TLS files a connection string names before the first
// connection: one the driver cannot load would only fail every attempt.
#pragma once

#include <mongoc/mongoc.h>

#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// Checks that the URI's tlsCAFile holds PEM certificates and that its
// tlsCertificateKeyFile holds a PEM certificate and the private key that
// belongs to it, opened with tlsCertificateKeyFilePassword when one is
// given. A file that is not a regular file (a pipe, a device) is refused
// without reading it, and nothing here can block on one. Returns an error
// of kind kTls that names the option, the file and what is wrong, never
// the password; no error when the URI names neither file.
Error CheckTlsFiles(const mongoc_uri_t* uri);

}  // namespace vendrel::mongo

// Checks the TLS files a connection string names before the first
// connection: one the driver cannot load would only fail every attempt.
#pragma once

#include <mongoc/mongoc.h>

#include "vendrel/shared/utils/error.h"

namespace vendrel::mongo {

// Loads the URI's tlsCAFile and tlsCertificateKeyFile with the OpenSSL
// calls the driver makes, so that a file the driver would refuse is
// refused here first: every block of the CA file; the certificate, its
// chain and the private key of the key file, opened with
// tlsCertificateKeyFilePassword when one is given, and the key must belong
// to the certificate. A file that is not a regular file (a pipe, a device)
// or is over 16 MiB is refused without reading it, and nothing here can
// block on one or ask for a password on a terminal. Returns an error of
// kind kTls that names the option, the file and what is wrong, never the
// password; no error when the URI names neither file.
Error CheckTlsFiles(const mongoc_uri_t* uri);

}  // namespace vendrel::mongo

// Asks one server a hello over a socket of our own, plain or with TLS, and
// reads its reply with bounds on time and size: how the wait tells whether
// a server answers the other side of TLS without letting the driver read
// what it hears.
#pragma once

#include <mongoc/mongoc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vendrel::mongo {

struct ProbeHost {
  std::string host;  // a name or an address, IPv6 without brackets
  uint16_t port = 0;
};

// The first at most max TCP servers of uri, as the driver parsed them:
// socket paths are skipped, and an SRV name gives none.
std::vector<ProbeHost> ProbeHosts(const mongoc_uri_t* uri, size_t max);

// Whether a MongoDB server at host answers a hello with "ok: 1". With tls
// the hello goes over TLS without any certificate check; without, in the
// clear. The reply is read only when its length says at most 1 MiB, and is
// then checked as a well-formed OP_MSG to our request before it is read as
// a document. False on any failure, at deadline, or once stop is true
// (looked at every few milliseconds). Sends nothing of the user's: no
// credentials, no options. The name lookup is the system's and is not
// bounded by the deadline.
bool AnswersHello(const ProbeHost& host, bool tls, std::chrono::steady_clock::time_point deadline,
                  const std::atomic<bool>& stop);

}  // namespace vendrel::mongo

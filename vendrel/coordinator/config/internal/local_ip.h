// The machine's address for Configuration::Address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vendrel/shared/utils/error.h"

namespace vendrel::config {

// One interface address as the OS lists it.
struct InterfaceAddr {
  bool isIP = false;          // an IP address with a network mask
  std::vector<uint8_t> ip;    // 4 or 16 bytes, network order
};

// The first address that is an IPv4 address (also in IPv6 form), not
// loopback and not link-local 169.254/16, as dotted decimal.
Result<std::string> pickLocalIP(const std::vector<InterfaceAddr>& addrs);

// pickLocalIP over the machine's interface addresses.
Result<std::string> getLocalIP();

}  // namespace vendrel::config

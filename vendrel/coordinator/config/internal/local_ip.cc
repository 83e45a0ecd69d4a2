/*
 * Finds an IPv4 address for this machine. getLocalIP copies the system's interface list into plain
 * records, and pickLocalIP takes the first one that qualifies, in list order, or returns an error
 * if none does.
 */
#include "vendrel/coordinator/config/internal/local_ip.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vendrel::config {

namespace {

// The four IPv4 bytes of ip, also of an IPv4 address in IPv6 form
// (::ffff:a.b.c.d); null for any other address.
const uint8_t* To4(const std::vector<uint8_t>& ip) {
  // The result points into ip, so it is valid only while that vector lives unchanged.
  if (ip.size() == 4) return ip.data();
  if (ip.size() != 16) return nullptr;
  for (int i = 0; i < 10; i++) {
    if (ip[i] != 0) return nullptr;
  }
  if (ip[10] != 0xFF || ip[11] != 0xFF) return nullptr;
  return ip.data() + 12;
}

bool IsLoopback(const std::vector<uint8_t>& ip) {
  if (const uint8_t* v4 = To4(ip)) return v4[0] == 127;
  if (ip.size() != 16) return false;
  for (int i = 0; i < 15; i++) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

}  // namespace

Result<std::string> pickLocalIP(const std::vector<InterfaceAddr>& addrs) {
  for (const InterfaceAddr& a : addrs) {
    if (!a.isIP || IsLoopback(a.ip)) continue;
    const uint8_t* v4 = To4(a.ip);
    if (v4 == nullptr) continue;
    if (v4[0] == 169 && v4[1] == 254) continue;  // link-local
    std::string s;
    for (int i = 0; i < 4; i++) {
      if (i > 0) s.push_back('.');
      s += std::to_string(v4[i]);
    }
    return {s, Error()};
  }
  return {"", Error::New("No non-local IP found.")};
}

Result<std::string> getLocalIP() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return {"", Error::New(std::string("getifaddrs: ") + std::strerror(errno))};
  }
  std::vector<InterfaceAddr> addrs;
  for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    InterfaceAddr a;
    const struct sockaddr* sa = ifa->ifa_addr;
    // ifa_addr can be null for an interface without an address. Such an entry is still added, with
    // isIP false, and pickLocalIP passes over it.
    if (sa != nullptr && ifa->ifa_netmask != nullptr) {
      if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(sa);
        const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
        a.isIP = true;
        a.ip.assign(b, b + 4);
      } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(sa);
        const auto* b = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
        a.isIP = true;
        a.ip.assign(b, b + 16);
      }
    }
    addrs.push_back(std::move(a));
  }
  // The records hold their own copies of the bytes, so the list can be freed before the choice is
  // made.
  freeifaddrs(list);
  return pickLocalIP(addrs);
}

}  // namespace vendrel::config

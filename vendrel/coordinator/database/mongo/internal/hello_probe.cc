// A hello of our own, plain or over TLS. See hello_probe.h.
#include "vendrel/coordinator/database/mongo/internal/hello_probe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "vendrel/coordinator/database/mongo/internal/handles.h"

namespace vendrel::mongo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a wait looks at the stop flag.
constexpr milliseconds kStopSlice{20};
// A hello reply is a few hundred bytes; anything claiming more than this
// is not read.
constexpr int32_t kMaxReply = 1 << 20;
constexpr int32_t kOpMsg = 2013;
constexpr int32_t kRequestId = 1;

// A socket that is closed however the probe ends.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until fd is ready for events; false at deadline or on stop.
bool Ready(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& stop) {
  for (;;) {
    if (stop.load()) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) return false;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(std::min(left, kStopSlice).count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A connected non-blocking TCP socket to host, or -1.
int Connect(const ProbeHost& host, Clock::time_point deadline, const std::atomic<bool>& stop) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.host.c_str(), std::to_string(host.port).c_str(), &hints, &found) != 0) {
    return -1;
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, freeaddrinfo);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    int err = 0;
    socklen_t len = sizeof err;
    if (errno == EINPROGRESS && Ready(fd, POLLOUT, deadline, stop) &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
      return fd;
    }
    close(fd);
  }
  return -1;
}

bool SendAll(int fd, const uint8_t* data, size_t size, Clock::time_point deadline,
             const std::atomic<bool>& stop) {
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that went away must not raise SIGPIPE in the
    // caller's process.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!Ready(fd, POLLOUT, deadline, stop)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Some bytes from fd into buf; 0 on any failure or end.
size_t RecvSome(int fd, uint8_t* buf, size_t size, Clock::time_point deadline,
                const std::atomic<bool>& stop) {
  for (;;) {
    const ssize_t n = recv(fd, buf, size, 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
    if (!Ready(fd, POLLIN, deadline, stop)) return 0;
  }
}

// The bytes of one exchange: in the clear, or through TLS whose records go
// through memory buffers, so that every socket call stays ours (bounded,
// and without SIGPIPE).
class Link {
 public:
  Link(int fd, Clock::time_point deadline, const std::atomic<bool>& stop)
      : fd_(fd), deadline_(deadline), stop_(stop) {}

  // Makes the TLS handshake, with no certificate check; false on failure.
  bool StartTls(const std::string& host) {
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_) return false;
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_NONE, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!ssl_ || !in || !out) {
      BIO_free(in);
      BIO_free(out);
      return false;
    }
    SSL_set_bio(ssl_.get(), in, out);  // the SSL owns both from here
    in_ = in;
    out_ = out;
    in6_addr ignored;
    if (inet_pton(AF_INET, host.c_str(), &ignored) != 1 &&
        inet_pton(AF_INET6, host.c_str(), &ignored) != 1) {
      SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
    }
    SSL_set_connect_state(ssl_.get());
    return Drive([&] { return SSL_do_handshake(ssl_.get()); }) > 0;
  }

  bool Write(const uint8_t* data, size_t size) {
    if (!ssl_) return SendAll(fd_, data, size, deadline_, stop_);
    return Drive([&] { return SSL_write(ssl_.get(), data, static_cast<int>(size)); }) ==
           static_cast<int>(size);
  }

  // Exactly size bytes; false on any failure.
  bool ReadExact(uint8_t* buf, size_t size) {
    while (size > 0) {
      size_t n = 0;
      if (!ssl_) {
        n = RecvSome(fd_, buf, size, deadline_, stop_);
      } else {
        const int got = Drive([&] { return SSL_read(ssl_.get(), buf, static_cast<int>(size)); });
        n = got > 0 ? static_cast<size_t>(got) : 0;
      }
      if (n == 0) return false;
      buf += n;
      size -= n;
    }
    return true;
  }

  ~Link() { ERR_clear_error(); }

 private:
  struct Free {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
  };

  // Runs a TLS call until it is done, sending what it wrote and feeding
  // it what it waits for; its result, or 0 on failure.
  template <typename Call>
  int Drive(Call call) {
    for (;;) {
      const int r = call();
      const int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), r);
      if (!Flush()) return 0;
      if (err == SSL_ERROR_NONE) return r;
      if (err != SSL_ERROR_WANT_READ) return 0;
      uint8_t buf[16384];
      const size_t n = RecvSome(fd_, buf, sizeof buf, deadline_, stop_);
      if (n == 0 || BIO_write(in_, buf, static_cast<int>(n)) != static_cast<int>(n)) return 0;
    }
  }

  bool Flush() {
    uint8_t buf[16384];
    while (BIO_ctrl_pending(out_) > 0) {
      const int n = BIO_read(out_, buf, sizeof buf);
      if (n <= 0 || !SendAll(fd_, buf, static_cast<size_t>(n), deadline_, stop_)) return false;
    }
    return true;
  }

  int fd_;
  Clock::time_point deadline_;
  const std::atomic<bool>& stop_;
  std::unique_ptr<SSL_CTX, Free> ctx_;
  std::unique_ptr<SSL, Free> ssl_;
  BIO* in_ = nullptr;   // owned by ssl_
  BIO* out_ = nullptr;  // owned by ssl_
};

void PutInt32(std::string& out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

int32_t GetInt32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// OP_MSG {isMaster: 1, $db: "admin"}: isMaster, not hello, so that servers
// older than hello answer it too.
std::string HelloMessage() {
  StackBson doc;
  BSON_APPEND_INT32(doc.get(), "isMaster", 1);
  BSON_APPEND_UTF8(doc.get(), "$db", "admin");
  std::string body;
  PutInt32(body, 0);  // flags
  body.push_back(0);  // a section of kind 0: the document
  body.append(reinterpret_cast<const char*>(bson_get_data(doc.get())), doc.get()->len);
  std::string message;
  PutInt32(message, static_cast<int32_t>(16 + body.size()));
  PutInt32(message, kRequestId);
  PutInt32(message, 0);
  PutInt32(message, kOpMsg);
  return message + body;
}

// Whether body, after an OP_MSG header answering ours, is one document with
// a numeric "ok" of 1.
bool SaysOk(const uint8_t* body, size_t size) {
  constexpr uint32_t kChecksumPresent = 1;
  if (size < 4 + 1 + 5) return false;
  const uint32_t flags = static_cast<uint32_t>(GetInt32(body));
  if (flags & kChecksumPresent) size -= 4;
  if (size < 4 + 1 + 5 || body[4] != 0) return false;
  const uint8_t* doc = body + 5;
  const size_t doc_size = size - 5;
  if (static_cast<size_t>(GetInt32(doc)) != doc_size) return false;
  bson_t reply;
  if (!bson_init_static(&reply, doc, doc_size)) return false;
  size_t offset = 0;
  if (!bson_validate(&reply, BSON_VALIDATE_NONE, &offset)) return false;
  bson_iter_t it;
  return bson_iter_init_find(&it, &reply, "ok") && BSON_ITER_HOLDS_NUMBER(&it) &&
         bson_iter_as_double(&it) == 1.0;
}

}  // namespace

std::vector<ProbeHost> ProbeHosts(const mongoc_uri_t* uri, size_t max) {
  std::vector<ProbeHost> hosts;
  if (mongoc_uri_get_srv_hostname(uri) != nullptr) return hosts;
  for (const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri); h != nullptr && hosts.size() < max;
       h = h->next) {
    if (h->family == AF_UNIX) continue;
    hosts.push_back(ProbeHost{h->host, h->port});
  }
  return hosts;
}

bool AnswersHello(const ProbeHost& host, bool tls, Clock::time_point deadline,
                  const std::atomic<bool>& stop) {
  Socket socket(Connect(host, deadline, stop));
  if (socket.fd() < 0) return false;
  Link link(socket.fd(), deadline, stop);
  if (tls && !link.StartTls(host.host)) return false;
  const std::string hello = HelloMessage();
  if (!link.Write(reinterpret_cast<const uint8_t*>(hello.data()), hello.size())) return false;
  uint8_t header[16];
  if (!link.ReadExact(header, sizeof header)) return false;
  const int32_t length = GetInt32(header);
  if (length < 16 || length > kMaxReply || GetInt32(header + 8) != kRequestId ||
      GetInt32(header + 12) != kOpMsg) {
    return false;
  }
  std::vector<uint8_t> body(static_cast<size_t>(length) - 16);
  return link.ReadExact(body.data(), body.size()) && SaysOk(body.data(), body.size());
}

}  // namespace vendrel::mongo

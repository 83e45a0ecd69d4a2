/*
 * Forwards TCP connections to a server on the loopback address and breaks them on cue. One thread
 * accepts clients; each accepted link then gets two threads, Up for requests and Down for replies,
 * which pass on whole wire messages. The links, counters and cut plan are shared under mu_, while
 * the blocking reads and writes happen outside it. Killing a link only shuts its sockets down,
 * which wakes both threads; the descriptors are closed in the destructor after the threads are
 * joined.
 */
#include "tests/support/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/support/loopback.h"

namespace vendrel::testsupport {
namespace {

constexpr int32_t kOpMsg = 2013;
// The largest message a server accepts is 48 MB; anything past this is no
// wire message and ends the link.
constexpr int32_t kMaxMessage = 64 << 20;

// Wire integers are little-endian, so the bytes are taken from the highest down: DD 07 00 00 gives
// 0x7DD, which is 2013. The casts keep a byte above 127 from being sign-extended.
int32_t Int32At(const std::vector<char>& m, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(m[at + i]);
  return static_cast<int32_t>(v);
}

// False on an error and also when the peer closes, even partway through a message.
bool ReadFull(int fd, char* out, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteFull(int fd, const char* data, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; the default SIGPIPE would end the
    // test program.
    ssize_t put = send(fd, data, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// One whole wire message: the header, whose first field is the length,
// and the rest.
bool ReadMessage(int fd, std::vector<char>& m) {
  m.resize(16);
  if (!ReadFull(fd, m.data(), 16)) return false;
  const int32_t length = Int32At(m, 0);
  // The length counts the 16-byte header, so a smaller value is malformed. The check also bounds
  // the resize below.
  if (length < 16 || length > kMaxMessage) return false;
  m.resize(static_cast<size_t>(length));
  return ReadFull(fd, m.data() + 16, m.size() - 16);
}

// The command of an OP_MSG: the first key of its body section (kind 0).
// Empty for other messages.
std::string CommandOf(const std::vector<char>& m) {
  if (Int32At(m, 12) != kOpMsg || m.size() < 21) return "";
  size_t end = m.size();
  if (Int32At(m, 16) & 1) end -= 4;  // checksum present
  // Sections start after the 16-byte header and 4 bytes of flags. With the body section first, the
  // kind is at 20, the document length at 21, the type of its first element at 25 and the key,
  // such as "ping", from 26.
  size_t at = 20;
  while (at + 5 <= end) {
    const char kind = m[at++];
    const int32_t size = Int32At(m, at);
    // Five bytes is the smallest document: its length and a closing zero. The check also makes the
    // loop advance and keeps it inside the message.
    if (size < 5 || at + static_cast<size_t>(size) > end) return "";
    if (kind == 0) {
      if (m[at + 4] == 0) return "";  // empty document
      std::string key;
      for (size_t i = at + 5; i < at + static_cast<size_t>(size) && m[i] != 0; i++) key += m[i];
      return key;
    }
    // The size of a skipped section includes its own four bytes, so this lands on the next kind
    // byte.
    at += static_cast<size_t>(size);
  }
  return "";
}

}  // namespace

Result<std::unique_ptr<Relay>> Relay::Start(int target_port) {
  std::unique_ptr<Relay> relay(new Relay());
  relay->target_port_ = target_port;
  if (Error err = relay->Listen()) return {nullptr, err};
  // Started only once the listener exists; a failed Listen leaves no thread to join.
  relay->acceptor_ = std::thread([r = relay.get()] { r->AcceptLoop(); });
  return {std::move(relay), Error()};
}

Relay::~Relay() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    for (Link& link : links_) KillLocked(link);
  }
  // After this join no link can be added, so the list is walked without the lock.
  if (acceptor_.joinable()) acceptor_.join();
  // Joined before their sockets close, so no thread reads a reused number.
  for (Link& link : links_) {
    if (link.up.joinable()) link.up.join();
    if (link.down.joinable()) link.down.join();
    close(link.client);
    close(link.server);
  }
}

std::string Relay::host() const { return "127.0.0.1:" + std::to_string(port_); }

// With port_ at 0 the system picks a free port, which getsockname then reports. Later calls find
// that port in port_ and bind it again, so clients can reconnect to the same address.
Error Relay::Listen() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error::New(std::string("relay socket: ") + std::strerror(errno));
  int one = 1;
  // Lets the port be bound again while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = Loopback(port_);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Error err = Error::New("relay listen on port " + std::to_string(port_) + ": " +
                           std::strerror(errno));
    close(fd);
    return err;
  }
  port_ = ntohs(addr.sin_port);
  listener_ = fd;
  return Error();
}

// Polls a non-blocking listener under the lock, so that a cut can close it
// at any moment without racing an accept on it.
void Relay::AcceptLoop() {
  for (;;) {
    int client = -1;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      // Returns at once with -1 if no client is waiting. The accepted socket does not take over
      // the listener's non-blocking mode, so ReadFull can block on it.
      if (listener_ >= 0) client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = Loopback(target_port_);
    if (server < 0 ||
        connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      if (server >= 0) close(server);
      close(client);
      continue;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Counted only after the server side is connected; a client dropped because the target refused
    // does not show up.
    accepted_++;
    open_++;
    // A std::list keeps its elements in place as it grows, so the threads can hold a pointer to
    // their Link.
    Link& link = links_.emplace_back();
    link.client = client;
    link.server = server;
    // The destructor may have run its kill loop during the connect above, so this late link is
    // killed here.
    if (stopping_) {
      KillLocked(link);
      return;
    }
    link.up = std::thread([this, l = &link] { Up(l); });
    link.down = std::thread([this, l = &link] { Down(l); });
  }
}

void Relay::Up(Link* link) {
  std::vector<char> m;
  for (;;) {
    if (!ReadMessage(link->client, m)) break;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (link->dead) return;
      const std::string command = CommandOf(m);
      // Counted before the cut is decided, so a command that is cut off before the server sees it
      // is included.
      if (!command.empty()) commands_[command]++;
      if (!link->working && !command.empty() && command != "hello" &&
          command != "isMaster" && command != "ismaster") {
        link->working = true;
        working_peak_ = std::max(working_peak_, ++working_open_);
      }
      // matched_ grows only for the planned command while the plan is armed. With "update" and nth
      // 2, the first update makes it 1 and passes, the second makes it 2 and fires.
      if (plan_armed_ && command == plan_.command && ++matched_ == plan_.nth) {
        if (plan_.point == CutPoint::kBeforeRequest) {
          CutLocked();
          return;
        }
        // Disarmed now, so no other command matches while the reply is awaited; the cut itself
        // happens in Down.
        plan_armed_ = false;
        // Bytes 4 to 7 hold the request's id, which the server repeats at bytes 8 to 11 of its
        // reply.
        link->drop_reply_to = Int32At(m, 4);
      }
    }
    if (!WriteFull(link->server, m.data(), m.size())) break;
  }
  std::lock_guard<std::mutex> lock(mu_);
  // If one direction ends, the whole link goes; the shutdown wakes the other thread too.
  KillLocked(*link);
}

void Relay::Down(Link* link) {
  std::vector<char> m;
  bool first = true;
  for (;;) {
    if (!ReadMessage(link->server, m)) break;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (link->dead) return;
      if (link->drop_reply_to >= 0 && Int32At(m, 8) == link->drop_reply_to) {
        CutLocked();
        return;
      }
      if (first && first_reply_delay_.count() > 0) {
        // Woken early only when the link dies.
        changed_.wait_for(lock, first_reply_delay_, [link] { return link->dead; });
        if (link->dead) return;
      }
      first = false;
    }
    if (!WriteFull(link->client, m.data(), m.size())) break;
  }
  std::lock_guard<std::mutex> lock(mu_);
  KillLocked(*link);
}

// Breaks every link, not just the one that carried the command, then wakes WaitForCut.
void Relay::CutLocked() {
  // Refuse first: the client reconnects as soon as its link breaks.
  if (plan_.refuse_after && listener_ >= 0) {
    close(listener_);
    listener_ = -1;
  }
  for (Link& link : links_) KillLocked(link);
  plan_armed_ = false;
  cut_done_ = true;
  changed_.notify_all();
}

void Relay::KillLocked(Link& link) {
  // Both threads, a cut and the destructor may each kill the same link; this keeps the counters
  // from dropping twice.
  if (link.dead) return;
  link.dead = true;
  open_--;
  if (link.working) working_open_--;
  shutdown(link.client, SHUT_RDWR);
  shutdown(link.server, SHUT_RDWR);
  changed_.notify_all();
}

void Relay::PlanCut(const CutPlan& plan) {
  std::lock_guard<std::mutex> lock(mu_);
  plan_ = plan;
  plan_armed_ = true;
  matched_ = 0;
  // Cleared so that WaitForCut waits for this plan and not for an earlier cut.
  cut_done_ = false;
}

bool Relay::WaitForCut(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [this] { return cut_done_; });
}

Error Relay::Accept() {
  std::lock_guard<std::mutex> lock(mu_);
  // Already listening counts as success, so a call without a refusing cut does no harm.
  if (listener_ >= 0) return Error();
  return Listen();
}

void Relay::DelayFirstReply(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  first_reply_delay_ = delay;
}

int Relay::Commands(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = commands_.find(name);
  return it == commands_.end() ? 0 : it->second;
}

int Relay::Accepted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_;
}

Relay::OpenLinks Relay::Open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {open_, working_open_};
}

int Relay::WorkingPeak() const {
  std::lock_guard<std::mutex> lock(mu_);
  return working_peak_;
}

bool Relay::Listening() const {
  std::lock_guard<std::mutex> lock(mu_);
  return listener_ >= 0;
}

}  // namespace vendrel::testsupport

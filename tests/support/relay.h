// A TCP relay on 127.0.0.1 in front of a test server, for tests that need
// the network to fail on cue. It forwards every connection it accepts to
// the target port, reads the MongoDB wire messages that pass (by their
// 16-byte header) and counts the commands clients send, and can cut every
// open link when a chosen command passes, and refuse new connections until
// told to accept them again. It can also hold the first reply on every link
// for a while, as a slow link would, and it counts the links open at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vendrel/shared/utils/error.h"

namespace vendrel::testsupport {

class Relay {
 public:
  // Where the cut falls around the chosen command.
  enum class CutPoint {
    kBeforeRequest,  // the server never sees the command
    kBeforeReply,    // the server ran it; its reply is dropped
  };

  struct CutPlan {
    std::string command;  // first key of an OP_MSG body, e.g. "update"
    int nth = 1;          // 1-based, counted from PlanCut
    CutPoint point = CutPoint::kBeforeRequest;
    // Stop listening at the cut, so reconnecting is refused, until Accept().
    bool refuse_after = false;
  };

  // Listens on a free 127.0.0.1 port and forwards to 127.0.0.1:target_port.
  static Result<std::unique_ptr<Relay>> Start(int target_port);

  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  // Closes every link and the listener.
  ~Relay();

  int port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string host() const;

  // Arms one cut; replaces any earlier plan that has not fired.
  void PlanCut(const CutPlan& plan);
  // Waits until the planned cut has happened; false if the wait gave up.
  bool WaitForCut(std::chrono::milliseconds timeout);
  // Listens again on the same port after a refusing cut.
  Error Accept();

  // From now on, each link's first message from the server reaches the
  // client this much later. Zero turns it off.
  void DelayFirstReply(std::chrono::milliseconds delay);

  // OP_MSG commands with this name that clients sent so far.
  int Commands(const std::string& name) const;
  // Connections accepted so far.
  int Accepted() const;

  // Links open now, and of them the working ones: those that carried a
  // command besides the handshake ("hello", "isMaster"). A driver's
  // monitoring links carry nothing else; a client's link carries its
  // operations (a ping counts).
  struct OpenLinks {
    int all = 0;
    int working = 0;
  };
  OpenLinks Open() const;
  // The most working links open at once so far.
  int WorkingPeak() const;
  // Whether it listens now.
  bool Listening() const;

 private:
  struct Link {
    int client = -1;
    int server = -1;
    bool dead = false;
    bool working = false;
    // requestID of a command whose reply must not reach the client.
    int64_t drop_reply_to = -1;
    std::thread up, down;
  };

  Relay() = default;
  Error Listen();
  void AcceptLoop();
  void Up(Link* link);
  void Down(Link* link);
  // Called with mu_ held.
  void CutLocked();
  void KillLocked(Link& link);

  int target_port_ = 0;
  int port_ = 0;
  int listener_ = -1;
  bool stopping_ = false;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, int> commands_;
  int accepted_ = 0;
  int open_ = 0;
  int working_open_ = 0;
  int working_peak_ = 0;
  bool plan_armed_ = false;
  CutPlan plan_;
  int matched_ = 0;
  bool cut_done_ = false;
  std::chrono::milliseconds first_reply_delay_{0};
  std::list<Link> links_;
  std::thread acceptor_;
};

}  // namespace vendrel::testsupport

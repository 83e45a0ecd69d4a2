// Waiting for a server. See server_wait.h.
#include "vendrel/coordinator/database/mongo/internal/server_wait.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "vendrel/coordinator/database/mongo/internal/handles.h"
#include "vendrel/coordinator/database/mongo/internal/hello_probe.h"
#include "vendrel/shared/utils/internal/quote.h"

namespace vendrel::mongo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The pause between two rounds of asking the servers.
constexpr auto kRetryPause = milliseconds(500);
// How long the first round may go unanswered before the TLS probe tries
// the other side of TLS.
constexpr auto kTlsProbeAfter = std::chrono::seconds(1);
// The bound of one TLS probe: a server that speaks the other side answers
// within it.
constexpr auto kTlsProbeBound = std::chrono::seconds(5);
// How many of the servers the TLS probe asks.
constexpr size_t kTlsProbeHosts = 3;
// Until the first report each connection of a round is bounded by this, so
// that the report has a reason and a TLS attempt at a server without TLS
// ends; after it a round may take as long as the URI allows, so that a
// link slower than this still gets through.
constexpr int32_t kFirstRoundsConnectMs = 10000;
// A single-threaded client refuses INT32_MAX, so a day stands for no limit.
constexpr int32_t kDay = 24 * 3600 * 1000;
// The longest driver text shown as a reason when it has no short name.
constexpr size_t kReasonBytes = 120;

bool ContainsNoCase(std::string_view text, std::string_view part) {
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

// The short name of one server's failure; empty when it has none. The
// handshake's own words come first: a connection lost in a TLS handshake
// is told apart from a handshake the other side refused.
std::string_view ShortReason(std::string_view part) {
  static constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
      {"TLS handshake failed: Connection reset", "reset during the TLS handshake"},
      {"TLS handshake failed: Connection timed out",
       "closed or timed out during the TLS handshake"},
      {"TLS handshake failed: Broken pipe", "closed during the TLS handshake"},
      {"TLS handshake failed: unexpected eof", "closed during the TLS handshake"},
      {"connection refused", "connection refused"},
      {"failed to resolve", "name not resolved"},
      {"failed to look up", "name not resolved"},
      {"TLS handshake failed", "TLS handshake failed"},
      {"closed", "closed by the server"},
      {"timeout", "timed out"},
      {"timed out", "timed out"},
      {"requires at least", "server too old"},
      {"only supports up to", "server too new"},
  };
  for (const auto& [needle, reason] : kReasons) {
    if (ContainsNoCase(part, needle)) return reason;
  }
  return {};
}

// Whether a failed handshake's text says the connection was lost (closed,
// reset, timed out), which waiting may cure, rather than refused by one
// side (a certificate, a protocol or version), which it will not.
bool LostInHandshake(std::string_view text) {
  const std::string_view reason = ShortReason(text);
  return !reason.empty() && reason != "TLS handshake failed";
}

// What one failed attempt left: the driver's text, or an error that
// waiting will not cure.
struct Outcome {
  bool answers = false;
  Error fatal;
  std::string text;
};

// One round: a fresh single-threaded client asks each server once whether
// it is there and can take writes. A fresh client each time, since one
// that failed would skip the server for a cool-down.
Outcome Attempt(const mongoc_uri_t* uri) {
  bson_error_t error;
  ClientPtr client(mongoc_client_new_from_uri_with_error(uri, &error));
  if (!client) {
    // An SRV name that does not resolve may resolve later.
    if (error.domain == MONGOC_ERROR_STREAM && error.code == MONGOC_ERROR_STREAM_NAME_RESOLUTION) {
      return {false, Error(), error.message};
    }
    const std::string_view text(error.message);
    const bool tls = ContainsNoCase(text, "TLS") || ContainsNoCase(text, "SSL");
    return {false,
            Error::Make(tls ? Error::Kind::kTls : Error::Kind::kInvalidSettings, error.message),
            ""};
  }
  mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
  ServerPtr server(mongoc_client_select_server(client.get(), true, nullptr, &error));
  if (server) return {true, Error(), ""};
  // A handshake that one side refused will not heal by waiting; one whose
  // connection was lost may. The driver wraps the handshake's words in its
  // own about the probe:
  // "No suitable servers found (...): [TLS handshake failed: ...]".
  std::string_view text(error.message);
  size_t tls = text.find("TLS handshake failed");
  if (tls == std::string_view::npos) return {false, Error(), error.message};
  text.remove_prefix(tls);
  if (size_t end = text.find(']'); end != std::string_view::npos) text = text.substr(0, end);
  if (LostInHandshake(text)) return {false, Error(), error.message};
  return {false, Error::Make(Error::Kind::kTls, std::string(text)), ""};
}

// Shared by the waiting thread and the threads that probe for it, which
// never outlive the wait.
struct WaitState {
  std::mutex mu;
  std::condition_variable cv;
  // Set under mu; read by the TLS probe without it.
  std::atomic<bool> stop{false};
  // The rounds.
  bool round_pending = true;
  bool answered = false;
  // The first report has been made, or none is asked for: rounds may take
  // their long bound from here on. Until then a callback that throws finds
  // a round in flight bounded by the first rounds' bound.
  bool long_rounds = false;
  Error fatal;
  std::string text;  // the driver's text of the last failed round
  // The TLS probe of the other side: one at a time.
  bool tls_probe_running = false;
  bool tls_probe_answered = false;
};

// A round's connect bound: the first rounds' or the URI's, and never past
// the end of the wait, so that the round ends with it.
int32_t RoundBound(int32_t connect_ms, Clock::time_point end) {
  const auto left = std::chrono::ceil<milliseconds>(end - Clock::now()).count();
  return static_cast<int32_t>(std::clamp<int64_t>(left, 1, connect_ms));
}

void RunRounds(WaitState& state, mongoc_uri_t* probe, int32_t connect_ms,
               Clock::time_point start, Clock::time_point end, milliseconds quiet) {
  try {
    for (;;) {
      const Clock::time_point now = Clock::now();
      bool long_rounds;
      {
        std::lock_guard lock(state.mu);
        long_rounds = state.long_rounds && now - start >= quiet;
      }
      if (now < end) {
        const int32_t bound =
            long_rounds ? connect_ms : std::min(connect_ms, kFirstRoundsConnectMs);
        mongoc_uri_set_option_as_int32(probe, MONGOC_URI_CONNECTTIMEOUTMS,
                                       RoundBound(bound, end));
      }
      Outcome outcome = now < end ? Attempt(probe) : Outcome{};
      std::unique_lock lock(state.mu);
      state.round_pending = false;
      if (outcome.answers || outcome.fatal) {
        state.answered = outcome.answers;
        state.fatal = outcome.fatal;
      } else {
        if (now < end) state.text = std::move(outcome.text);
        state.cv.notify_all();
        const auto pause = now < end ? kRetryPause : milliseconds(INT32_MAX);
        if (!state.cv.wait_for(lock, pause, [&] { return state.stop.load(); })) {
          state.round_pending = true;
          continue;
        }
      }
      state.cv.notify_all();
      return;
    }
  } catch (const std::exception& e) {
    std::lock_guard lock(state.mu);
    state.fatal = Error::Make(Error::Kind::kOther,
                              std::string("the wait for a MongoDB server failed: ") + e.what());
    state.cv.notify_all();
  }
}

// Asks hosts a hello the other way round as to TLS; a reader of our own, so
// that whatever answers in the clear cannot harm the process.
void RunTlsProbe(WaitState& state, const std::vector<ProbeHost>& hosts, bool tls,
                 Clock::time_point deadline) {
  bool answered = false;
  try {
    for (const ProbeHost& host : hosts) {
      if (AnswersHello(host, tls, deadline, state.stop)) {
        answered = true;
        break;
      }
    }
  } catch (const std::exception&) {
    // Nothing learnt: the rounds go on without it.
  }
  std::lock_guard lock(state.mu);
  state.tls_probe_answered = answered;
  state.tls_probe_running = false;
  state.cv.notify_all();
}

// The probe threads of one wait: stopped and joined however the wait
// ends, so that none is left inside the driver or holding a socket.
class ProbeThreads {
 public:
  explicit ProbeThreads(WaitState& state) : state_(state) {}
  ProbeThreads(const ProbeThreads&) = delete;
  ProbeThreads& operator=(const ProbeThreads&) = delete;
  ~ProbeThreads() {
    {
      std::lock_guard lock(state_.mu);
      state_.stop = true;
    }
    state_.cv.notify_all();
    if (rounds_.joinable()) rounds_.join();
    if (tls_probe_.joinable()) tls_probe_.join();
  }

  Error StartRounds(std::function<void()> body) { return Start(rounds_, std::move(body)); }

  // The last TLS probe has ended when this is called.
  Error StartTlsProbe(std::function<void()> body) {
    if (tls_probe_.joinable()) tls_probe_.join();
    return Start(tls_probe_, std::move(body));
  }

 private:
  static Error Start(std::thread& thread, std::function<void()> body) {
    try {
      thread = std::thread(std::move(body));
    } catch (const std::exception& e) {
      return Error::Make(Error::Kind::kOther,
                         std::string("cannot start a thread to wait for the MongoDB server: ") +
                             e.what());
    }
    return Error();
  }

  WaitState& state_;
  std::thread rounds_;
  std::thread tls_probe_;
};

// Whether a failure with this reason may be TLS on one side only.
bool MayBeTlsMismatch(std::string_view reason) {
  return reason.find("closed") != std::string_view::npos ||
         reason.find("timed out") != std::string_view::npos ||
         reason.find("reset") != std::string_view::npos;
}

}  // namespace

std::string WaitReason(std::string_view driver_text, const std::vector<std::string>& secrets) {
  if (driver_text.empty()) return "";
  if (HoldsSecret(driver_text, secrets)) return "reason not shown: it holds the password";
  // "No suitable servers found (...): [first server's] [second server's]"
  std::vector<std::string_view> parts;
  for (size_t open = driver_text.find('['); open != std::string_view::npos;
       open = driver_text.find('[', open + 1)) {
    size_t close = driver_text.find(']', open);
    if (close == std::string_view::npos) break;
    parts.push_back(driver_text.substr(open + 1, close - open - 1));
    open = close;
  }
  if (parts.empty()) parts.push_back(driver_text);
  std::vector<std::string> reasons;
  for (std::string_view part : parts) {
    std::string reason(ShortReason(part));
    if (reason.empty()) reason = Escape(part.substr(0, kReasonBytes));
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
      reasons.push_back(std::move(reason));
    }
  }
  std::string joined;
  for (const std::string& reason : reasons) {
    if (!joined.empty()) joined += "; ";
    joined += reason;
  }
  return joined;
}

namespace {

// What the wait takes from the URI, once: the rounds' own URI and bounds,
// and the side of TLS and the servers for the TLS probe.
struct WaitPlan {
  // The URI of the rounds: each selects a server once, without waiting.
  UriPtr rounds_uri;
  // The URI's connectTimeoutMS; a day when it sets none or more.
  int32_t connect_ms = kDay;
  // The URI's serverSelectionTimeoutMS.
  milliseconds selection_limit{INT32_MAX};
  // Whether the URI asks for TLS: the TLS probe tries the other side.
  bool tls = false;
  // The servers the TLS probe asks; none for an SRV name or sockets only.
  std::vector<ProbeHost> tls_probe_hosts;
};

WaitPlan PlanWait(const mongoc_uri_t* uri) {
  WaitPlan plan;
  plan.rounds_uri.reset(mongoc_uri_copy(uri));
  mongoc_uri_set_option_as_bool(plan.rounds_uri.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, true);
  plan.connect_ms = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 0);
  if (plan.connect_ms <= 0 || plan.connect_ms > kDay) plan.connect_ms = kDay;
  plan.selection_limit =
      milliseconds(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS,
                                                  INT32_MAX));
  plan.tls = mongoc_uri_get_tls(uri);
  plan.tls_probe_hosts = ProbeHosts(uri, kTlsProbeHosts);
  return plan;
}

// One wait on the caller's thread: it starts the rounds, the TLS probes as
// they fall due, reports as options ask, and decides when the wait is over.
// Every method but Run is called with state_.mu held.
class Waiter {
 public:
  Waiter(const Target& target, const ConnectOptions& options, const WaitTimes& times)
      : target_(target), options_(options), times_(times), plan_(PlanWait(target.uri.get())) {
    state_.long_rounds = !options.on_wait;
    start_ = Clock::now();
    end_ = start_ + plan_.selection_limit;
    if (options.wait_limit > milliseconds(0)) end_ = std::min(end_, start_ + options.wait_limit);
  }

  Error Run() {
    // Declared before the lock, so that the lock is given up before the
    // threads are joined.
    ProbeThreads threads(state_);
    if (Error err = threads.StartRounds([this] {
          RunRounds(state_, plan_.rounds_uri.get(), plan_.connect_ms, start_, end_, times_.quiet);
        })) {
      return err;
    }
    std::unique_lock lock(state_.mu);
    for (;;) {
      if (state_.answered) return Error();
      if (state_.fatal) return state_.fatal;
      const std::string reason = WaitReason(state_.text, target_.secrets);
      const Clock::time_point now = Clock::now();
      const auto waited = now - start_;
      if (Error over = Over(reason, waited)) return over;
      if (TlsProbeDue(reason, waited)) {
        if (Error err = StartTlsProbe(threads, now)) return err;
        tls_probed_ = true;
        tls_probe_reason_ = reason;
      }
      if (ReportDue(reason, now, waited)) {
        said_ = true;
        said_at_ = now;
        said_reason_ = reason;
        lock.unlock();
        if (Error thrown = Report(WaitReport{target_.hosts, reason,
                                             std::chrono::duration_cast<milliseconds>(waited)})) {
          return thrown;
        }
        lock.lock();
        state_.long_rounds = true;
        continue;
      }
      state_.cv.wait_until(lock, WakeTime(reason));
    }
  }

 private:
  // The error that ends the wait without an answer: TLS on one side only,
  // or a bound that ran out. None while the wait goes on.
  Error Over(const std::string& reason, Clock::duration waited) const {
    const std::string& hosts = target_.hosts;
    // The servers answer the other side of TLS and refuse ours: waiting
    // will not change that. What answered in the clear may also be a party
    // in between, so the text does not advise turning TLS off.
    if (state_.tls_probe_answered && !state_.round_pending && MayBeTlsMismatch(reason)) {
      return Error::Make(Error::Kind::kTls,
                         plan_.tls ? "the MongoDB server at " + hosts +
                                         " answers without TLS but not with it: check that TLS"
                                         " is on at the server and that nothing between"
                                         " intercepts the connection"
                                   : "the MongoDB server at " + hosts + " seems to expect TLS");
    }
    if (waited >= plan_.selection_limit) {
      return Error::Make(Error::Kind::kTimedOut, "no MongoDB server answered at " + hosts +
                                                     " within serverSelectionTimeoutMS");
    }
    if (options_.wait_limit > milliseconds(0) && waited >= options_.wait_limit) {
      return Error::Make(Error::Kind::kTimedOut,
                         "no MongoDB server answered at " + hosts + " within the wait limit");
    }
    return Error();
  }

  // Try the other side of TLS once the first round failed or is slow, and
  // again when the rounds start failing in a new way that fits.
  bool TlsProbeDue(const std::string& reason, Clock::duration waited) const {
    if (plan_.tls_probe_hosts.empty() || state_.tls_probe_running) return false;
    const bool first = !tls_probed_ && (!state_.text.empty() || waited >= kTlsProbeAfter);
    const bool again = tls_probed_ && !state_.tls_probe_answered && MayBeTlsMismatch(reason) &&
                       reason != tls_probe_reason_;
    return first || again;
  }

  Error StartTlsProbe(ProbeThreads& threads, Clock::time_point now) {
    state_.tls_probe_running = true;
    state_.tls_probe_answered = false;
    const Clock::time_point deadline = std::min(now + kTlsProbeBound, end_);
    Error err = threads.StartTlsProbe([this, deadline] {
      RunTlsProbe(state_, plan_.tls_probe_hosts, !plan_.tls, deadline);
    });
    if (err) state_.tls_probe_running = false;
    return err;
  }

  // The first report once no server has answered for times.quiet, then one
  // whenever the reason changed, at most once per times.report_gap.
  bool ReportDue(const std::string& reason, Clock::time_point now,
                 Clock::duration waited) const {
    if (!options_.on_wait) return false;
    // A conclusion about TLS is one round away: no report before it.
    if (state_.tls_probe_answered && state_.round_pending) return false;
    return (!said_ && waited >= times_.quiet) ||
           (said_ && reason != said_reason_ && now - said_at_ >= times_.report_gap);
  }

  // Calls on_wait, without the lock; an exception from it ends the wait.
  Error Report(const WaitReport& report) const {
    try {
      options_.on_wait(report);
    } catch (const std::exception& e) {
      return Error::Make(Error::Kind::kOther,
                         std::string("the on_wait callback threw an exception: ") + e.what());
    } catch (...) {
      return Error::Make(Error::Kind::kOther, "the on_wait callback threw an exception");
    }
    return Error();
  }

  // When to look again without news from the threads: the end of the
  // wait, or sooner when a report or the first TLS probe falls due.
  Clock::time_point WakeTime(const std::string& reason) const {
    Clock::time_point wake = end_;
    if (options_.on_wait && !said_) wake = std::min(wake, start_ + times_.quiet);
    if (options_.on_wait && said_ && reason != said_reason_) {
      wake = std::min(wake, said_at_ + times_.report_gap);
    }
    if (!plan_.tls_probe_hosts.empty() && !tls_probed_) {
      wake = std::min(wake, start_ + kTlsProbeAfter);
    }
    return wake;
  }

  const Target& target_;
  const ConnectOptions& options_;
  const WaitTimes& times_;
  const WaitPlan plan_;
  // Shared with the threads, which Run joins before it returns.
  WaitState state_;
  Clock::time_point start_;
  Clock::time_point end_;
  // The TLS probe has run, and the reason when it last started.
  bool tls_probed_ = false;
  std::string tls_probe_reason_;
  // A report has been made: when, and with which reason.
  bool said_ = false;
  Clock::time_point said_at_;
  std::string said_reason_;
};

}  // namespace

Error WaitForServer(const Target& target, const ConnectOptions& options,
                    const WaitTimes& times) {
  return Waiter(target, options, times).Run();
}

}  // namespace vendrel::mongo

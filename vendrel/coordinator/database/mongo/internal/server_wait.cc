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
// How long the first round may go unanswered before the other side of TLS
// is tried.
constexpr auto kTlsCheckAfter = std::chrono::seconds(1);
// The bound of that check: a server that speaks the other side answers
// within it.
constexpr auto kTlsCheckBound = std::chrono::seconds(5);
// How many of the servers that check asks.
constexpr size_t kTlsCheckHosts = 3;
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
  // Set under mu; read by the check without it.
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
  // The other side of TLS: one check at a time.
  bool check_running = false;
  bool check_answered = false;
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
void RunCheck(WaitState& state, const std::vector<ProbeHost>& hosts, bool tls,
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
  state.check_answered = answered;
  state.check_running = false;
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
    if (check_.joinable()) check_.join();
  }

  Error StartRounds(std::function<void()> body) { return Start(rounds_, std::move(body)); }

  // The last check has ended when this is called.
  Error StartCheck(std::function<void()> body) {
    if (check_.joinable()) check_.join();
    return Start(check_, std::move(body));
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
  std::thread check_;
};

// Whether a failure with this reason may be TLS on one side only.
bool MayBeTlsMismatch(std::string_view reason) {
  return reason.find("closed") != std::string_view::npos ||
         reason.find("timed out") != std::string_view::npos ||
         reason.find("reset") != std::string_view::npos;
}

}  // namespace

bool HoldsSecret(std::string_view text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (!secret.empty() && text.find(secret) != std::string_view::npos) return true;
  }
  return false;
}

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

Error WaitForServer(const mongoc_uri_t* uri, const std::string& hosts,
                    const ConnectOptions& options, const std::vector<std::string>& secrets,
                    const WaitTimes& times) {
  UriPtr probe(mongoc_uri_copy(uri));
  mongoc_uri_set_option_as_bool(probe.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, true);
  int32_t connect_ms = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 0);
  if (connect_ms <= 0 || connect_ms > kDay) connect_ms = kDay;
  const milliseconds selection_limit(
      mongoc_uri_get_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, INT32_MAX));
  const bool tls = mongoc_uri_get_tls(uri);
  const std::vector<ProbeHost> check_hosts = ProbeHosts(uri, kTlsCheckHosts);

  WaitState state;
  state.long_rounds = !options.on_wait;
  const Clock::time_point start = Clock::now();
  Clock::time_point end = start + selection_limit;
  if (options.wait_limit > milliseconds(0)) end = std::min(end, start + options.wait_limit);
  // Declared before the lock, so that the lock is given up before the
  // threads are joined.
  ProbeThreads threads(state);
  if (Error err = threads.StartRounds([&state, &probe, connect_ms, start, end, &times] {
        RunRounds(state, probe.get(), connect_ms, start, end, times.quiet);
      })) {
    return err;
  }
  bool checked = false;
  std::string check_reason;  // the reason when the last check started
  bool said = false;
  Clock::time_point said_at;
  std::string said_reason;
  Error result;

  std::unique_lock lock(state.mu);
  for (;;) {
    if (state.answered) break;
    if (state.fatal) {
      result = state.fatal;
      break;
    }
    const std::string reason = WaitReason(state.text, secrets);
    // The servers answer the other side of TLS and refuse ours: waiting
    // will not change that. What answered in the clear may also be a party
    // in between, so the text does not advise turning TLS off.
    if (state.check_answered && !state.round_pending && MayBeTlsMismatch(reason)) {
      result = Error::Make(Error::Kind::kTls,
                           tls ? "the MongoDB server at " + hosts +
                                     " answers without TLS but not with it: check that TLS is on"
                                     " at the server and that nothing between intercepts the"
                                     " connection"
                               : "the MongoDB server at " + hosts + " seems to expect TLS");
      break;
    }
    const Clock::time_point now = Clock::now();
    const auto waited = now - start;
    if (waited >= selection_limit) {
      result = Error::Make(Error::Kind::kTimedOut, "no MongoDB server answered at " + hosts +
                                                       " within serverSelectionTimeoutMS");
      break;
    }
    if (options.wait_limit > milliseconds(0) && waited >= options.wait_limit) {
      result = Error::Make(Error::Kind::kTimedOut,
                           "no MongoDB server answered at " + hosts + " within the wait limit");
      break;
    }
    // Try the other side of TLS once the first round failed or is slow,
    // and again when the rounds start failing in a new way that fits.
    if (!check_hosts.empty() && !state.check_running) {
      const bool first = !checked && (!state.text.empty() || waited >= kTlsCheckAfter);
      const bool again = checked && !state.check_answered && MayBeTlsMismatch(reason) &&
                         reason != check_reason;
      if (first || again) {
        state.check_running = true;
        state.check_answered = false;
        const Clock::time_point deadline = std::min(now + kTlsCheckBound, end);
        if (Error err = threads.StartCheck([&state, &check_hosts, tls, deadline] {
              RunCheck(state, check_hosts, !tls, deadline);
            })) {
          state.check_running = false;
          result = err;
          break;
        }
        checked = true;
        check_reason = reason;
      }
    }
    // A conclusion about TLS is one round away: no report before it.
    const bool holding = state.check_answered && state.round_pending;
    if (options.on_wait && !holding &&
        ((!said && waited >= times.quiet) ||
         (said && reason != said_reason && now - said_at >= times.report_gap))) {
      said = true;
      said_at = now;
      said_reason = reason;
      lock.unlock();
      try {
        options.on_wait(
            WaitReport{hosts, reason, std::chrono::duration_cast<milliseconds>(waited)});
      } catch (const std::exception& e) {
        return Error::Make(Error::Kind::kOther,
                           std::string("the on_wait callback threw an exception: ") + e.what());
      } catch (...) {
        return Error::Make(Error::Kind::kOther, "the on_wait callback threw an exception");
      }
      lock.lock();
      state.long_rounds = true;
      continue;
    }
    Clock::time_point wake = end;
    if (options.on_wait && !said) wake = std::min(wake, start + times.quiet);
    if (options.on_wait && said && reason != said_reason) {
      wake = std::min(wake, said_at + times.report_gap);
    }
    if (!check_hosts.empty() && !checked) wake = std::min(wake, start + kTlsCheckAfter);
    state.cv.wait_until(lock, wake);
  }
  return result;
}

}  // namespace vendrel::mongo

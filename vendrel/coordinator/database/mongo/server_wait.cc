// Waiting for a server. See server_wait.h.
#include "vendrel/coordinator/database/mongo/server_wait.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "vendrel/coordinator/database/mongo/handles.h"
#include "vendrel/shared/utils/quote.h"

namespace vendrel::mongo {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long no server may have answered before the caller hears of it.
constexpr auto kQuietWait = std::chrono::seconds(10);
// The least time between two reports.
constexpr auto kReportGap = std::chrono::minutes(1);
// The pause between two rounds of asking the servers.
constexpr auto kRetryPause = milliseconds(500);
// How long the first round may go unanswered before the other side of TLS
// is tried.
constexpr auto kTlsCheckAfter = std::chrono::seconds(1);
// The connect bound of that check: a server that speaks the other side
// answers within it.
constexpr int32_t kTlsCheckConnectMs = 5000;
// How many of the servers that check asks.
constexpr int kTlsCheckHosts = 3;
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

// The short name of one server's failure; empty when it has none.
std::string_view ShortReason(std::string_view part) {
  static constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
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
  // A server that answers but fails the handshake will not heal by waiting.
  // The driver wraps the handshake's words in its own about the probe:
  // "No suitable servers found (...): [TLS handshake failed: ...]".
  std::string_view text(error.message);
  size_t tls = text.find("TLS handshake failed");
  if (tls == std::string_view::npos) return {false, Error(), error.message};
  text.remove_prefix(tls);
  if (size_t end = text.find(']'); end != std::string_view::npos) text = text.substr(0, end);
  return {false, Error::Make(Error::Kind::kTls, std::string(text)), ""};
}

// The first servers of uri with TLS the other way round (no certificate
// checks when on), and without credentials, so that nothing of the user's
// goes out in the clear. A few servers are enough to tell, and keep the
// check cheap beside a long list. Null for an SRV name.
UriPtr OtherSideOfTls(const mongoc_uri_t* uri) {
  if (mongoc_uri_get_srv_hostname(uri) != nullptr) return nullptr;
  std::string text = "mongodb://";
  const char* sep = "";
  int n = 0;
  for (const mongoc_host_list_t* h = mongoc_uri_get_hosts(uri); h != nullptr && n < kTlsCheckHosts;
       h = h->next, n++) {
    text += sep;
    text += h->host_and_port;
    sep = ",";
  }
  text += "/?serverSelectionTryOnce=true&connectTimeoutMS=" + std::to_string(kTlsCheckConnectMs);
  text += mongoc_uri_get_tls(uri) ? "&tls=false" : "&tls=true&tlsInsecure=true";
  return UriPtr(mongoc_uri_new_with_error(text.c_str(), nullptr));
}

// Shared by the waiting thread and the threads that probe for it. A probe
// thread may outlive the wait (a round can take minutes inside the
// driver), so it holds this and its own URI, never the caller's.
struct WaitState {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  // The rounds.
  bool rounds_ended = false;
  bool round_pending = true;
  bool answered = false;
  Error fatal;
  std::string text;  // the driver's text of the last failed round
  // The other side of TLS: one check at a time.
  bool check_running = false;
  bool check_answered = false;
};

void RunRounds(std::shared_ptr<WaitState> state, UriPtr probe, int32_t connect_ms,
               Clock::time_point start) {
  bool long_connect = connect_ms <= kFirstRoundsConnectMs;
  for (;;) {
    if (!long_connect && Clock::now() - start >= kQuietWait) {
      mongoc_uri_set_option_as_int32(probe.get(), MONGOC_URI_CONNECTTIMEOUTMS, connect_ms);
      long_connect = true;
    }
    Outcome outcome = Attempt(probe.get());
    std::unique_lock lock(state->mu);
    state->round_pending = false;
    if (outcome.answers || outcome.fatal) {
      state->answered = outcome.answers;
      state->fatal = outcome.fatal;
    } else {
      state->text = std::move(outcome.text);
      state->cv.notify_all();
      if (!state->cv.wait_for(lock, kRetryPause, [&] { return state->stop; })) {
        state->round_pending = true;
        continue;
      }
    }
    state->rounds_ended = true;
    state->cv.notify_all();
    return;
  }
}

void RunCheck(std::shared_ptr<WaitState> state, UriPtr other) {
  Outcome outcome = Attempt(other.get());
  std::lock_guard lock(state->mu);
  state->check_answered = outcome.answers;
  state->check_running = false;
  state->cv.notify_all();
}

// A thread that has said it is done is joined; one still inside the driver
// is left to end on its own.
void Finish(std::thread& thread, bool ended) {
  if (!thread.joinable()) return;
  if (ended) {
    thread.join();
  } else {
    thread.detach();
  }
}

// Whether a failure with this reason may be TLS on one side only.
bool MayBeTlsMismatch(std::string_view reason) {
  return reason.find("closed by the server") != std::string_view::npos ||
         reason.find("timed out") != std::string_view::npos;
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
                    const ConnectOptions& options, const std::vector<std::string>& secrets) {
  UriPtr probe(mongoc_uri_copy(uri));
  mongoc_uri_set_option_as_bool(probe.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, true);
  int32_t connect_ms = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 0);
  if (connect_ms <= 0 || connect_ms > kDay) connect_ms = kDay;
  if (connect_ms > kFirstRoundsConnectMs) {
    mongoc_uri_set_option_as_int32(probe.get(), MONGOC_URI_CONNECTTIMEOUTMS,
                                   kFirstRoundsConnectMs);
  }
  const milliseconds selection_limit(
      mongoc_uri_get_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, INT32_MAX));
  const bool tls = mongoc_uri_get_tls(uri);
  UriPtr other = OtherSideOfTls(uri);

  auto state = std::make_shared<WaitState>();
  const Clock::time_point start = Clock::now();
  std::thread rounds(RunRounds, state, std::move(probe), connect_ms, start);
  std::thread check;
  bool checked = false;
  std::string check_reason;  // the reason when the last check started
  bool said = false;
  Clock::time_point said_at;
  std::string said_reason;
  Error result;

  std::unique_lock lock(state->mu);
  for (;;) {
    if (state->answered) break;
    if (state->fatal) {
      result = state->fatal;
      break;
    }
    const std::string reason = WaitReason(state->text, secrets);
    // The servers answer the other side of TLS and refuse ours: waiting
    // will not change that.
    if (state->check_answered && !state->round_pending && MayBeTlsMismatch(reason)) {
      result = Error::Make(Error::Kind::kTls,
                           tls ? "the MongoDB server at " + hosts +
                                     " does not speak TLS, which the connection string turns on"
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
    if (other && !state->check_running) {
      const bool first =
          !checked && (!state->text.empty() || waited >= kTlsCheckAfter);
      const bool again = checked && !state->check_answered && MayBeTlsMismatch(reason) &&
                         reason != check_reason;
      if (first || again) {
        if (check.joinable()) check.join();
        UriPtr copy(mongoc_uri_copy(other.get()));
        state->check_running = true;
        state->check_answered = false;
        check = std::thread(RunCheck, state, std::move(copy));
        checked = true;
        check_reason = reason;
      }
    }
    // A conclusion about TLS is one round away: no report before it.
    const bool holding = state->check_answered && state->round_pending;
    if (options.on_wait && !holding &&
        ((!said && waited >= kQuietWait) ||
         (said && reason != said_reason && now - said_at >= kReportGap))) {
      said = true;
      said_at = now;
      said_reason = reason;
      lock.unlock();
      options.on_wait(
          WaitReport{hosts, reason, std::chrono::duration_cast<milliseconds>(waited)});
      lock.lock();
      continue;
    }
    Clock::time_point wake = start + selection_limit;
    if (options.wait_limit > milliseconds(0)) wake = std::min(wake, start + options.wait_limit);
    if (options.on_wait && !said) wake = std::min(wake, start + kQuietWait);
    if (options.on_wait && said && reason != said_reason) {
      wake = std::min(wake, said_at + kReportGap);
    }
    if (other && !checked) wake = std::min(wake, start + kTlsCheckAfter);
    state->cv.wait_until(lock, wake);
  }
  state->stop = true;
  state->cv.notify_all();
  const bool rounds_ended = state->rounds_ended;
  const bool check_ended = !state->check_running;
  lock.unlock();
  Finish(rounds, rounds_ended);
  Finish(check, check_ended);
  return result;
}

}  // namespace vendrel::mongo

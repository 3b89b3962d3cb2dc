#pragma once
// Who may take a connection: a decision over what the server holds, made without sockets.
// The server describes its connections, asks, and carries out the answer (closing the one to
// evict, refusing or admitting the newcomer, watching one on probation).
//
// Connections that have sent nothing are bounded per address; a newcomer beyond that share
// gets a moment for its first bytes (probation), within a second share. Connections not
// logged in, however they talk, never hold the share kept for members who have, nor more
// than the total. At a limit, the oldest stranger of the address that holds the most
// strangers makes way; a connection whose login is being checked never does.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One connection held, or a TLS handshake not through yet (which counts as a connection that
// has not logged in).
struct Occupant {
  std::string_view key;  // its address's, for the per-address limits
  std::chrono::steady_clock::time_point acceptedAt;
  bool heard = false;  // it has sent something, as far as its reads have shown
  bool onProbation = false;
  bool signedIn = false;
  bool checkingLogin = false;  // its password check waits or runs
  bool closed = false;         // closed, its end not yet seen by the server
};

struct AdmissionLimits {
  std::size_t silentPerAddress = 8;
  std::size_t connections = 1000;
  std::size_t reserveForMembers = 100;  // of `connections`, never held by strangers
};

struct Eviction {
  std::size_t who;     // its index among the occupants
  std::string reason;  // for the operator's log
};

struct Admission {
  enum class Verdict { Admit, Probation, Refuse };
  Verdict verdict = Verdict::Admit;
  const char* refusal = nullptr;  // why, when refused
  std::optional<Eviction> evict;  // to be closed before the newcomer is taken
};

struct Newcomer {
  std::string_view key;
  bool heard = false;
};

// `awaitingProxyLine`: connections whose proxy has not yet named the client; they count as
// held and not logged in, but at no address.
Admission DecideAdmission(const std::vector<Occupant>& occupants, std::size_t awaitingProxyLine,
                          const AdmissionLimits& limits, const Newcomer& newcomer);

// The oldest occupant not logged in, nor waiting for its password check, of the address that
// holds the most such; none when there is none. `why` goes into the reason.
std::optional<Eviction> ChooseEviction(const std::vector<Occupant>& occupants, const char* why);

// The limits when the descriptors allow only `budget` connections: the members' share shrinks
// in proportion.
AdmissionLimits FitToBudget(AdmissionLimits limits, std::size_t budget);

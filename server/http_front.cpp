/*
 * Serves the sign-up form, the sign-up post and, when a downloads folder is set, the files in it,
 * with httplib's accept loop on thread_, which Start begins and Stop joins. The form carries a
 * MAC-signed token whose nonce also goes into a cookie, and a post must bring both back matching
 * before its fields are looked at. Two per-address hourly tables, shared by the handler threads
 * under one mutex, limit form posts and completed sign-ups. A new member is looked up and stored
 * only through onServerThread_, so the store is used on the chat server's thread while the handler
 * waits for the outcome.
 */
#include "server/http_front.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/big5.h"
#include "server/log.h"
#include "server/password.h"
#include "server/rules.h"
#include "server/signup_page.h"

namespace {

using Clock = std::chrono::steady_clock;
// How long TokenValid accepts a token after NewToken made it. Compared in whole seconds, so this
// is 7200.
constexpr auto kTokenLife = std::chrono::hours(2);

// sodium_bin2hex writes 2n lowercase digits and a terminating NUL, so the buffer is one longer and
// the NUL is popped. 16 nonce bytes give 32 characters.
std::string Hex(const unsigned char* bytes, std::size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

// Counts UTF-8 characters by counting each byte that is not a continuation byte (10xxxxxx). "é" is
// two bytes but counts as 1, so the password minimum is in characters, not bytes.
std::size_t Characters(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// The value of one cookie in the request's Cookie header.
std::string Cookie(const httplib::Request& req, const std::string& name) {
  // Walks the semicolon-separated pairs, dropping leading spaces, and returns the value of the
  // first pair whose name matches exactly up to '='. "a=1; natterly_csrf=xyz" gives "xyz", and
  // "natterly_csrfX=1" does not match. Empty when the header or the cookie is absent.
  const std::string header = req.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    pair.erase(0, pair.find_first_not_of(' '));
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

void Page(httplib::Response& res, int status, const std::string& html) {
  res.status = status;
  res.set_content(html, "text/html; charset=utf-8");
}

// The cookie holds only the nonce part of a token. ShowForm and SignUp's retry path set it, and
// TokenValid compares it with the nonce inside the posted token.
const char kTokenCookie[] = "natterly_csrf";

}  // namespace

HttpFront::HttpFront(HttpOptions options, OnServerThread onServerThread, Store& store)
    : options_(std::move(options)),
      onServerThread_(std::move(onServerThread)),
      store_(store),
      server_(std::make_unique<httplib::Server>()) {
  // The MAC key is new for each process, so a token made before a restart fails crypto_auth_verify
  // and the form is shown again.
  crypto_auth_keygen(tokenKey_);
}

HttpFront::~HttpFront() { Stop(); }

bool HttpFront::Start() {
  httplib::Server& s = *server_;
  // httplib refuses bodies above largestBody before any handler sees them.
  s.set_payload_max_length(options_.largestBody);
  s.set_read_timeout(10, 0);
  s.set_write_timeout(10, 0);
  s.set_keep_alive_max_count(20);
  s.Get("/signup.html",
        [this](const httplib::Request& q, httplib::Response& r) { ShowForm(q, r); });
  s.Post("/signup", [this](const httplib::Request& q, httplib::Response& r) { SignUp(q, r); });
  // This route exists only when a folder is configured. The regex captures one path segment, which
  // Download reads as req.matches[1].
  if (!options_.downloads.empty())
    s.Get(R"(/natterly/([^/]+))",
          [this](const httplib::Request& q, httplib::Response& r) { Download(q, r); });
  // No input gives a 500: whatever a handler did not expect is a bad request.
  s.set_exception_handler([](const httplib::Request&, httplib::Response& r, std::exception_ptr) {
    r.status = 400;
    r.set_content("bad request\n", "text/plain; charset=utf-8");
  });
  // A body a handler already set is kept. Only empty error responses get the bare status as text,
  // e.g. "404\n" from Download.
  s.set_error_handler([](const httplib::Request&, httplib::Response& r) {
    if (r.body.empty()) r.set_content(std::to_string(r.status) + "\n", "text/plain; charset=utf-8");
  });
  // Added to every routed response. The policy allows no scripts and lets forms post only to this
  // origin.
  s.set_post_routing_handler([](const httplib::Request&, httplib::Response& r) {
    r.set_header("X-Content-Type-Options", "nosniff");
    r.set_header("Referrer-Policy", "no-referrer");
    r.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                 "frame-ancestors 'none'");
  });
  // Port 0 asks for any free port, and bind_to_any_port reports the one chosen. A failed fixed
  // bind becomes -1, so one check covers both cases.
  int port = options_.port;
  if (port == 0) {
    port = s.bind_to_any_port(options_.bind);
  } else if (!s.bind_to_port(options_.bind, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "natterly-server: cannot listen for HTTP on %s port %u\n",
                 options_.bind.c_str(), options_.port);
    return false;
  }
  std::fprintf(stderr, "natterly-server: listening for HTTP on %s port %d\n", options_.bind.c_str(),
               port);
  // Binding happens on the caller's thread, so a failure is reported from Start itself. Only the
  // accept loop moves to thread_.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return true;
}

void HttpFront::Stop() {
  // If Start never launched the thread there is nothing to stop, so the destructor can always call
  // this. stop() makes listen_after_bind return, which lets join finish.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

// Builds "T.N.M". T is the Unix second and N is the 32 hex digits of a 16-byte random nonce. M is
// the 64 hex digits of a MAC over exactly "T.N".
std::string HttpFront::NewToken() {
  unsigned char nonce[16];
  randombytes_buf(nonce, sizeof nonce);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string signedPart = std::to_string(now) + "." + Hex(nonce, sizeof nonce);
  unsigned char mac[crypto_auth_BYTES];
  crypto_auth(mac, reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(),
              tokenKey_);
  return signedPart + "." + Hex(mac, sizeof mac);
}

// A token is the time it was made, a nonce that the browser also holds in a cookie, and a
// MAC over both with a key of this process: a page on another site can neither read the
// cookie nor make a token.
bool HttpFront::TokenValid(const std::string& token, const std::string& cookie) const {
  // The first dot ends the time and the last dot begins the MAC. A token with one dot or none is
  // refused before any crypto runs.
  const std::size_t dot1 = token.find('.');
  const std::size_t dot2 = token.rfind('.');
  if (dot1 == std::string::npos || dot2 == dot1) return false;
  const std::string signedPart = token.substr(0, dot2);
  const std::string macHex = token.substr(dot2 + 1);
  unsigned char mac[crypto_auth_BYTES];
  std::size_t macLength = 0;
  // The MAC text must decode to exactly crypto_auth_BYTES bytes. Anything longer, shorter or not
  // hex fails here.
  if (sodium_hex2bin(mac, sizeof mac, macHex.data(), macHex.size(), nullptr, &macLength, nullptr) !=
          0 ||
      macLength != sizeof mac)
    return false;
  // The MAC is checked before the nonce or the time inside the token is relied on.
  if (crypto_auth_verify(mac, reinterpret_cast<const unsigned char*>(signedPart.data()),
                         signedPart.size(), tokenKey_) != 0)
    return false;
  const std::string nonce = token.substr(dot1 + 1, dot2 - dot1 - 1);
  // An empty cookie never matches, so a browser that did not keep the cookie is refused.
  if (cookie.empty() || nonce != cookie) return false;
  long long made = 0;
  if (!ParseInteger(token.substr(0, dot1), made)) return false;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // A time in the future is refused, and the age must be strictly under kTokenLife. Made 7199 s
  // ago passes; made 7200 s ago fails.
  return made <= now &&
         now - made < std::chrono::duration_cast<std::chrono::seconds>(kTokenLife).count();
}

bool HttpFront::WithinHourlyLimit(std::map<std::string, std::vector<Clock::time_point>>& events,
                                  const std::string& address, int most) {
  // One mutex guards both tables, since httplib runs handlers on several threads.
  std::lock_guard lock(limitsMutex_);
  const auto now = Clock::now();
  // Forget what is over an hour old, everywhere, so the table cannot grow without end.
  for (auto it = events.begin(); it != events.end();) {
    std::erase_if(it->second, [&](Clock::time_point t) { return now - t > std::chrono::hours(1); });
    it = it->second.empty() ? events.erase(it) : std::next(it);
  }
  auto& mine = events[address];
  // The check comes before the push. With most = 5, the sixth call within the hour returns false
  // and is not recorded, so refused tries do not extend the wait. With most 0 or below, every call
  // is refused.
  if (static_cast<int>(mine.size()) >= most) return false;
  mine.push_back(now);
  return true;
}

void HttpFront::ShowForm(const httplib::Request&, httplib::Response& res) {
  if (!options_.signupOpen) return Page(res, 200, SignupClosedPage());
  const std::string token = NewToken();
  // find('.') + 1 skips the time, and 32 is the nonce's hex length from NewToken. The cookie
  // therefore holds just the nonce.
  const std::string nonce = token.substr(token.find('.') + 1, 32);
  // SameSite=Strict keeps other sites' requests from carrying the cookie, and HttpOnly keeps page
  // scripts from reading it.
  res.set_header("Set-Cookie",
                 std::string(kTokenCookie) + "=" + nonce + "; Path=/; HttpOnly; SameSite=Strict");
  // A cached form would hold a token that expires and may no longer match the cookie.
  res.set_header("Cache-Control", "no-store");
  Page(res, 200, SignupFormPage({}, {}, token));
}

void HttpFront::SignUp(const httplib::Request& req, httplib::Response& res) {
  if (!options_.signupOpen) return Page(res, 403, SignupClosedPage());
  const std::string address = req.remote_addr;
  SignupValues values{req.get_param_value("code"), req.get_param_value("name")};
  const std::string password = req.get_param_value("password");
  const std::string password2 = req.get_param_value("password2");
  SignupErrors errors;
  // Shows the form again with the code and name that were typed (never the passwords), the errors
  // so far and the given status. Every refusal below goes through here.
  auto again = [&](int status) {
    // A fresh token each time the form is shown; the cookie stays.
    std::string token = NewToken();
    const std::string nonce = token.substr(token.find('.') + 1, 32);
    res.set_header("Set-Cookie",
                   std::string(kTokenCookie) + "=" + nonce + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_header("Cache-Control", "no-store");
    Page(res, status, SignupFormPage(values, errors, token));
  };
  // The token is checked before anything is counted, so a post without a valid token uses none of
  // the address's hourly attempts.
  if (!TokenValid(req.get_param_value("csrf"), Cookie(req, kTokenCookie))) {
    LogLine(LogLevel::Info, "sign-up from %s refused: no valid form token", address.c_str());
    errors.form = "表單已過期或不是從本站送出，請再送出一次。";
    return again(400);
  }
  // Every post with a valid token counts as an attempt, including posts that fail on their fields.
  if (!WithinHourlyLimit(attempts_, address, options_.attemptsPerHour)) {
    LogLine(LogLevel::Warn, "sign-up from %s refused: too many attempts this hour",
            address.c_str());
    errors.form = "這個位址這一小時內的嘗試次數太多，請稍後再試。";
    return again(429);
  }

  const std::string& code = values.code;
  if (code.empty())
    errors.code = "請輸入會員代號。";
  else if (!IsValidMemberCode(code))
    errors.code = "會員代號只能用英文字母和數字，最多 20 個字。";
  // If converting the name to Big5 and back changes it, some character has no Big5 form. The
  // length and control-character rule is then checked on the Big5 bytes that will be stored.
  const std::string big5Name = Utf8ToBig5(values.name);
  if (values.name.find_first_not_of(" \t") == std::string::npos)
    errors.name = "請輸入姓名。";
  else if (Big5ToUtf8(big5Name) != values.name)
    errors.name = "姓名裡有 Big5 無法表示的字（例如表情符號或罕用字），請換一個寫法。";
  else if (!IsValidMemberName(big5Name))
    errors.name = "姓名不能有控制字元，最長 20 個中文字或 40 個英文字母。";
  // The client sends its password as Big5: the hash must be of those bytes, so a password
  // Big5 cannot hold could never be typed there.
  const std::string big5Password = Utf8ToBig5(password);
  // The length check is in characters of the UTF-8 text. The Big5 round trip is tried only when
  // the length passes, so each field shows at most one error.
  if (Characters(password) < 8)
    errors.password = "密碼至少要 8 個字。";
  else if (Big5ToUtf8(big5Password) != password)
    errors.password = "密碼裡有 Big5 無法表示的字，Natterly 用戶端打不出來，請換一個。";
  if (password2 != password) errors.password2 = "兩次輸入的密碼不同。";
  // All field errors are gathered before this single return, so the page can show each of them at
  // once.
  if (errors.any()) return again(400);

  // The sign-up quota is taken only after the fields pass and before the hash is computed. It is
  // used up even if the code later turns out taken or the store fails.
  if (!WithinHourlyLimit(signups_, address, options_.signupsPerHour)) {
    LogLine(LogLevel::Warn, "sign-up from %s refused: %d sign-ups this hour already",
            address.c_str(), options_.signupsPerHour);
    errors.form = "這個位址這一小時內的註冊次數已達上限，請稍後再試。";
    return again(429);
  }
  MemberRecord member;
  member.code = code;
  member.name = big5Name;
  member.passwordHash = HashPassword(big5Password);
  if (member.passwordHash.empty()) {
    errors.form = "伺服器暫時無法處理，請稍後再試。";
    return again(503);
  }
  // Outcome starts as Failed, so work that logs a store error, or never runs, leaves it that way.
  enum class Outcome { Added, Taken, Failed } outcome = Outcome::Failed;
  // The lookup and the insert run as one piece of work on the chat server's thread, which owns the
  // store. outcome is written there and read here only after onServerThread_ returns.
  const bool ran = onServerThread_([&] {
    if (store_.FindMember(member.code)) {
      outcome = Outcome::Taken;
    } else if (store_.AddMember(member)) {
      outcome = Outcome::Added;
    } else {
      LogLine(LogLevel::Error, "sign-up of %s: %s", member.code.c_str(), store_.error().c_str());
    }
  });
  // A taken code is reported only if the work ran. It gives 409, with the error beside the code
  // field.
  if (ran && outcome == Outcome::Taken) {
    errors.code = "這個會員代號已有人使用，請換一個。";
    return again(409);
  }
  if (!ran || outcome != Outcome::Added) {
    errors.form = "伺服器暫時無法處理，請稍後再試。";
    return again(503);
  }
  LogLine(LogLevel::Info, "sign-up of %s from %s", member.code.c_str(), address.c_str());
  Page(res, 200, SignupDonePage(member.code));
}

void HttpFront::Download(const httplib::Request& req, httplib::Response& res) {
  namespace fs = std::filesystem;
  // The one path segment captured by the route's regex. "setup-1.8.zip" passes the check below;
  // ".hidden" fails on its first character and "a..b" fails on "..".
  const std::string name = req.matches[1];
  // Plain file names only: nothing that could climb out or name a folder.
  const bool plain = !name.empty() && name.find("..") == std::string::npos &&
                     (std::isalnum(static_cast<unsigned char>(name[0])) != 0) &&
                     std::all_of(name.begin(), name.end(), [](unsigned char c) {
                       return std::isalnum(c) || c == '.' || c == '-' || c == '_';
                     });
  std::error_code ec;
  // The folder is made canonical as well, so the parent comparison below is between two resolved
  // paths. A missing folder gives 404.
  const fs::path folder = fs::canonical(options_.downloads, ec);
  if (!plain || ec) {
    res.status = 404;
    return;
  }
  // A link may point anywhere: what it leads to must still be a file of this folder.
  const fs::path file = fs::canonical(folder / name, ec);
  // parent_path must equal the folder exactly, so a link leading into a subfolder or anywhere else
  // is refused too.
  if (ec || file.parent_path() != folder || !fs::is_regular_file(file, ec)) {
    LogLine(LogLevel::Info, "download of %s by %s refused", LogSafe(req.path).c_str(),
            req.remote_addr.c_str());
    res.status = 404;
    return;
  }
  // The whole file is read into memory. If the stream ends up failed without having reached its
  // end, the file counts as unreadable.
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) {
    res.status = 404;
    return;
  }
  // A name longer than the suffix alone and ending in ".minisig" (e.g. "x.minisig", 9 > 8) is sent
  // as text. Everything else is sent as a binary download.
  const bool signature = name.size() > 8 && name.compare(name.size() - 8, 8, ".minisig") == 0;
  res.set_content(bytes.str(),
                  signature ? "text/plain; charset=utf-8" : "application/octet-stream");
}

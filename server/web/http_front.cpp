/*
 * Serves the HTTP front: a sign-up form and its post, and downloads from one folder. Accept admits
 * connections within total and per-address limits and starts one Session for each. A Session reads
 * a request head, refuses a body without a length or with an encoding, reads the body, routes the
 * request, writes the answer and loops while the connection is kept alive. A sign-up passes a
 * form-shape check, a one-time token, an hourly attempt limit, field checks and an hourly sign-up
 * limit. Then the `hash` and `add` callbacks finish it. The acceptor and every session share one
 * State, which Stop uses to close them all.
 */
#include "server/web/http_front.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "protocol/big5.h"
#include "server/base/log.h"
#include "server/chat/rules.h"
#include "server/web/signup_page.h"
#include "server/wire/address_key.h"

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;
// A token older than this is refused by SpendToken, and spent tokens this old are the first
// forgotten.
constexpr auto kTokenLife = std::chrono::hours(2);
// Also added to each session's buffer limit.
constexpr std::size_t kChunk = 65536;  // what one download holds in memory
constexpr std::size_t kMostFormFields = 16;
const char kTokenCookie[] = "natterly_csrf";

// sodium_bin2hex writes a terminating zero, so the string gets one extra byte, which is then
// dropped. For example, 16 bytes become 32 hex characters.
std::string Hex(const unsigned char* bytes, std::size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

long long UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Counts UTF-8 characters by skipping continuation bytes, 10xxxxxx. For example, "密碼ab" is 8 bytes
// and 4 characters.
std::size_t Characters(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" becomes a space and "%XX" becomes one byte. A "%" with fewer than two characters after it,
// or with non-hex ones, fails the whole decode. For example, "%4" at the end gives nullopt.
std::optional<std::string> FormDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Decimal digits only, at most 19 of them. from_chars takes no sign or space for an unsigned type,
// and any byte left over makes the parse fail.
std::optional<std::uint64_t> Number(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

using Parser = http::request_parser<http::string_body>;

void SetLimits(Parser& parser, const HttpOptions& options) {
  parser.header_limit(static_cast<std::uint32_t>(options.largestHead));
  parser.body_limit(options.largestBody);
}

// Before the body is read: a body must say its length and come as it is, so that the body
// limit is known at once and nothing has to be unpacked.
http::status Refusal(const Parser& parser) {
  const auto& head = parser.get();
  if (head.find(http::field::transfer_encoding) != head.end()) return http::status::length_required;
  if (head.find(http::field::content_encoding) != head.end())
    return http::status::unsupported_media_type;
  // Only HTTP/1.1 and HTTP/1.0 are served.
  if (head.version() != 11 && head.version() != 10) return http::status::bad_request;
  return http::status::unknown;
}

// 431 for an oversized head, 413 for an oversized body, and 400 for any other parse failure.
http::status StatusOf(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  return http::status::bad_request;
}

// Events of each address in the last hour, for a limit per address. The table is bounded:
// when it holds `most` addresses with events in the last hour, a newcomer is refused rather
// than an older entry forgotten, which would let an address start its count afresh.
class Hourly {
 public:
  // Counted records the event. OverLimit and Full record nothing.
  enum Verdict { Counted, OverLimit, Full };

  // For example, with most = 3 and events at 10:00, 10:20 and 10:40, a fourth at 10:50 is
  // OverLimit. At 11:05 the 10:00 entry is more than an hour old and dropped, so the event is
  // Counted.
  Verdict Count(const std::string& key, int most, std::size_t addresses) {
    const auto now = Clock::now();
    auto it = events_.find(key);
    if (it == events_.end()) {
      // The table is pruned only when it is full and an unknown address arrives.
      if (events_.size() >= addresses) Forget(now);
      if (events_.size() >= addresses) return Full;
      it = events_.emplace(key, std::deque<Clock::time_point>{}).first;
    }
    auto& mine = it->second;
    while (!mine.empty() && now - mine.front() > std::chrono::hours(1)) mine.pop_front();
    if (static_cast<int>(mine.size()) >= most) return OverLimit;
    mine.push_back(now);
    return Counted;
  }

 private:
  // An address goes when its newest event is over an hour old, since every event it holds has then
  // expired.
  void Forget(Clock::time_point now) {
    std::erase_if(events_, [&](const auto& entry) {
      return entry.second.empty() || now - entry.second.back() > std::chrono::hours(1);
    });
  }

  std::unordered_map<std::string, std::deque<Clock::time_point>> events_;
};

}  // namespace

namespace http_request {

// Gives nullopt for a bad escape, a repeated name or a 17th field. Empty pairs such as the one in
// "a=1&&b=2" are skipped. A pair without "=" gets an empty value. An empty body gives no fields.
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  if (body.empty()) return fields;
  std::size_t at = 0;
  // Using <= lets a body ending in "&" yield one more empty pair, which is skipped; then `at`
  // passes the end.
  while (at <= body.size()) {
    std::size_t end = body.find('&', at);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(at, end - at);
    at = end + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    auto name = FormDecode(pair.substr(0, eq));
    auto value =
        FormDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!name || !value || fields.size() >= kMostFormFields) return std::nullopt;
    if (!fields.emplace(std::move(*name), std::move(*value)).second) return std::nullopt;
  }
  return fields;
}

// For a 1000-byte file, "bytes=-200" gives 800 to 999, "bytes=500-" gives 500 to 999,
// "bytes=500-5000" is cut to 500 to 999, and "bytes=1000-" is unsatisfiable. An unparsable header
// or "bytes=600-500" gets the whole file.
Range ParseRange(std::string_view header, std::uint64_t size) {
  header = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return {};
  const std::string_view asked = Trim(header.substr(kUnit.size()));
  const std::size_t dash = asked.find('-');
  // Several ranges are answered with the whole file: one pass over it, whatever was asked.
  if (dash == std::string_view::npos || asked.find(',') != std::string_view::npos) return {};
  const std::string_view from = asked.substr(0, dash), to = asked.substr(dash + 1);
  Range r;
  if (from.empty()) {
    const auto suffix = Number(to);
    if (!suffix) return {};
    // A zero suffix, or any suffix of an empty file, asks for no bytes.
    if (*suffix == 0 || size == 0) return {Range::Unsatisfiable};
    r.first = size - std::min(*suffix, size);
    r.last = size - 1;
  } else {
    const auto first = Number(from);
    if (!first) return {};
    // For an empty file `last` is 0. Any `first` is then at least the size, so the range is
    // unsatisfiable.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!to.empty()) {
      const auto given = Number(to);
      if (!given || *given < *first) return {};
      last = std::min(*given, last);
    }
    if (*first >= size) return {Range::Unsatisfiable};
    r.first = *first;
    r.last = last;
  }
  r.kind = Range::Part;
  return r;
}

// The name must be followed directly by "=", so "natterly_csrfX=1" does not match "natterly_csrf".
// The first match wins, and a missing cookie gives an empty string.
std::string CookieValue(std::string_view header, std::string_view name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view pair = Trim(header.substr(at, end - at));
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    at = end + 1;
  }
  return {};
}

// The last entry is the one the nearest proxy added. A value that is not an address gives an empty
// string, so the caller keeps the peer's own address.
std::string ForwardedClient(std::string_view header) {
  const std::size_t comma = header.rfind(',');
  const std::string last(Trim(comma == std::string_view::npos ? header : header.substr(comma + 1)));
  asio::error_code ec;
  const auto address = asio::ip::make_address(last, ec);
  return ec ? std::string() : address.to_string();
}

// Puts raw bytes through the same parser limits, refusal checks and parsers a session uses, with
// no socket. It returns the status a session would refuse with, or 0 when the request is accepted
// or not yet complete.
int Screen(std::string_view bytes, const HttpOptions& options) {
  Parser parser;
  SetLimits(parser, options);
  beast::error_code ec;
  bool screened = false;
  while (!bytes.empty() && !parser.is_done()) {
    const std::size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec == http::error::need_more) return 0;
    if (ec) return static_cast<int>(StatusOf(ec));
    bytes.remove_prefix(used);
    if (parser.is_header_done() && !screened) {
      screened = true;
      if (const auto refusal = Refusal(parser); refusal != http::status::unknown)
        return static_cast<int>(refusal);
    }
    // A put that takes no bytes would loop forever, so the loop stops.
    if (used == 0) break;
  }
  if (!parser.is_done()) return 0;
  const auto& req = parser.get();
  if (auto form = ParseForm(req.body()); !form && req.method() == http::verb::post) return 400;
  ParseRange(req[http::field::range], 4u << 20);
  CookieValue(req[http::field::cookie], kTokenCookie);
  ForwardedClient(req["X-Forwarded-For"]);
  return 0;
}

}  // namespace http_request

namespace {
class Session;
}  // namespace

struct HttpFront::State {
  State(asio::io_context& io, HttpOptions o, HashPassword h, AddMember a)
      : io(io), options(std::move(o)), hash(std::move(h)), add(std::move(a)), acceptor(io) {
    // The MAC key lives only in this process, so tokens from before a restart fail verification.
    crypto_auth_keygen(tokenKey);
  }

  std::string NewToken();
  // Checks the token against its cookie and its age, and spends it: a token is good once.
  bool SpendToken(const std::string& token, const std::string& cookie);
  // An exact string match of the peer address against the configured list.
  bool Trusted(const std::string& peer) const {
    return std::find(options.trustForwardedFor.begin(), options.trustForwardedFor.end(), peer) !=
           options.trustForwardedFor.end();
  }

  asio::io_context& io;
  HttpOptions options;
  HashPassword hash;
  AddMember add;
  tcp::acceptor acceptor;
  bool stopped = false;
  unsigned char tokenKey[crypto_auth_KEYBYTES];
  // Spent tokens by nonce, with when each was made; tokens made at or before `spentFloor`
  // are refused too, so the set can be kept bounded without letting one be taken twice.
  std::unordered_map<std::string, long long> spent;
  long long spentFloor = 0;
  Hourly signups, attempts;
  std::size_t connections = 0;
  std::unordered_map<std::string, std::size_t> perAddress;
  std::vector<std::weak_ptr<Session>> sessions;
};

// A token reads "<unix seconds>.<32 hex nonce>.<64 hex MAC>", with the MAC over the first two
// parts. Page cuts the nonce out of it for the cookie.
std::string HttpFront::State::NewToken() {
  unsigned char nonce[16];
  randombytes_buf(nonce, sizeof nonce);
  const std::string signedPart = std::to_string(UnixNow()) + "." + Hex(nonce, sizeof nonce);
  unsigned char mac[crypto_auth_BYTES];
  crypto_auth(mac, reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(),
              tokenKey);
  return signedPart + "." + Hex(mac, sizeof mac);
}

// A token is the time it was made, a nonce that the browser also holds in a cookie, and a
// MAC over both with a key of this process: a page on another site can neither read the
// cookie nor make a token.
bool HttpFront::State::SpendToken(const std::string& token, const std::string& cookie) {
  const std::size_t dot1 = token.find('.');
  const std::size_t dot2 = token.rfind('.');
  // Two separate dots are needed: the first ends the time and the last begins the MAC.
  if (dot1 == std::string::npos || dot2 == dot1) return false;
  const std::string signedPart = token.substr(0, dot2);
  const std::string macHex = token.substr(dot2 + 1);
  unsigned char mac[crypto_auth_BYTES];
  std::size_t macLength = 0;
  if (sodium_hex2bin(mac, sizeof mac, macHex.data(), macHex.size(), nullptr, &macLength, nullptr) !=
          0 ||
      macLength != sizeof mac)
    return false;
  // The MAC is checked before any other part is trusted. crypto_auth_verify compares in constant
  // time.
  if (crypto_auth_verify(mac, reinterpret_cast<const unsigned char*>(signedPart.data()),
                         signedPart.size(), tokenKey) != 0)
    return false;
  const std::string nonce = token.substr(dot1 + 1, dot2 - dot1 - 1);
  if (cookie.empty() || nonce != cookie) return false;
  long long made = 0;
  if (!ParseInteger(token.substr(0, dot1), made)) return false;
  const long long now = UnixNow();
  const long long life = std::chrono::duration_cast<std::chrono::seconds>(kTokenLife).count();
  // A future time, an age of two hours or more, a time at or below the floor, or a nonce already
  // spent all refuse the token.
  if (made > now || now - made >= life || made <= spentFloor || spent.count(nonce)) return false;
  // When the set is full, expired entries go first.
  if (spent.size() >= options.rememberedTokens) {
    std::erase_if(spent, [&](const auto& e) { return now - e.second >= life; });
    // Still full: forget the oldest half and refuse every token as old as they were.
    if (spent.size() >= options.rememberedTokens) {
      std::vector<long long> times;
      times.reserve(spent.size());
      for (const auto& e : spent) times.push_back(e.second);
      // For example, with four entries made at 100, 200, 300 and 400, the element at index 2 is
      // 300. The floor becomes 300, only 400 stays, and a token made at 250 is refused from then
      // on.
      auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
      std::nth_element(times.begin(), middle, times.end());
      spentFloor = std::max(spentFloor, *middle);
      std::erase_if(spent, [&](const auto& e) { return e.second <= spentFloor; });
      if (made <= spentFloor) return false;
    }
  }
  spent.emplace(nonce, made);
  return true;
}

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<HttpFront::State> state, tcp::socket socket, std::string peer,
          std::string key)
      : state_(std::move(state)),
        stream_(std::move(socket)),
        peer_(std::move(peer)),
        key_(std::move(key)),
        buffer_(state_->options.largestHead + state_->options.largestBody + kChunk) {}

  // Frees the connection's place in both counts. An address entry is erased at zero, so perAddress
  // holds only addresses with open connections.
  ~Session() {
    if (fd_ >= 0) ::close(fd_);
    --state_->connections;
    auto it = state_->perAddress.find(key_);
    if (it != state_->perAddress.end() && --it->second == 0) state_->perAddress.erase(it);
  }

  void Start() { Read(); }

  void Close() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  using Response = http::response<http::string_body>;

  // A Beast parser serves one message, so each request gets a fresh one with the limits. The
  // deadline set here covers both the head and the body.
  void Read() {
    if (state_->stopped) return;
    head_ = false;
    parser_.emplace();
    SetLimits(*parser_, state_->options);
    stream_.expires_after(state_->options.deadline);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    if (ec) return Failed(ec);
    // The refusal is decided on the head alone, before any body is read.
    if (const auto refusal = Refusal(*parser_); refusal != http::status::unknown) {
      LogLine(LogLevel::Info, "HTTP request from %s refused: %s", peer_.c_str(),
              refusal == http::status::length_required ? "a body without a length"
                                                       : "an encoded body or an old protocol");
      return Refuse(refusal);
    }
    // With no body, the parser is already done after the head.
    if (parser_->is_done()) return Handle();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code e, std::size_t) {
                       if (e) return self->Failed(e);
                       self->Handle();
                     });
  }

  // Ordinary ends of a connection close it quietly. A timeout is logged at debug level. Any other
  // error is answered with its status.
  void Failed(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == asio::error::eof || ec == asio::error::connection_reset)
      return Close();
    if (ec == beast::error::timeout) {
      LogLine(LogLevel::Debug, "HTTP connection from %s closed: no whole request in %llds",
              peer_.c_str(), static_cast<long long>(state_->options.deadline.count()));
      return Close();
    }
    LogLine(LogLevel::Info, "HTTP request from %s refused: %s", peer_.c_str(),
            ec.message().c_str());
    Refuse(StatusOf(ec));
  }

  // A short answer, and the connection closed after it: what follows cannot be trusted.
  void Refuse(http::status status) {
    keepAlive_ = false;
    Send(Plain(status));
  }

  Response Plain(http::status status) {
    Response res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::to_string(static_cast<int>(status)) + "\n";
    return res;
  }

  // A fresh page gets a new token in token_ and a cookie holding its nonce. The cookie is HttpOnly
  // and SameSite=Strict, so a script cannot read it and another site's post does not send it.
  Response Page(http::status status, std::string html, bool fresh = false) {
    Response res{status, 11};
    res.set(http::field::content_type, "text/html; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    if (fresh) {
      token_ = state_->NewToken();
      const std::string nonce = token_.substr(token_.find('.') + 1, 32);
      res.set(http::field::set_cookie,
              std::string(kTokenCookie) + "=" + nonce + "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.body() = std::move(html);
    return res;
  }

  // No scripts or other resources load, inline styles are allowed, forms post only to this origin,
  // and no page may frame this one.
  static void Secure(http::response_header<>& head) {
    head.set("X-Content-Type-Options", "nosniff");
    head.set("Referrer-Policy", "no-referrer");
    head.set("Content-Security-Policy",
             "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
             "frame-ancestors 'none'");
  }

  void Send(Response res) {
    Secure(res.base());
    res.keep_alive(keepAlive_);
    res.prepare_payload();
    if (head_) res.body().clear();  // the length stays the one a GET would get
    // The response lives on the heap and is held by the session until the write completes, because
    // async_write uses it in place.
    response_ = std::make_shared<Response>(std::move(res));
    stream_.expires_after(state_->options.deadline);
    http::async_write(stream_, *response_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        self->response_.reset();
                        self->Next(ec);
                      });
  }

  void Next(beast::error_code ec) {
    // Closing sends the end of the stream first, so the client reads the whole answer before the
    // connection goes.
    if (ec || !keepAlive_ || state_->stopped) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return Close();
    }
    Read();
  }

  void Handle() {
    request_ = parser_->release();
    parser_.reset();
    // A kept-alive connection carries nothing of one request into the next.
    values_ = {};
    errors_ = {};
    member_ = {};
    ++served_;
    // For example, with requestsPerConnection at 3, the third request's answer is the last on the
    // connection.
    keepAlive_ = request_.keep_alive() && served_ < state_->options.requestsPerConnection;
    client_ = peer_;
    // A trusted proxy's X-Forwarded-For headers are joined with commas, so the last address across
    // all of them names the client. From any other peer the header is ignored.
    if (state_->Trusted(peer_)) {
      std::string forwarded;
      const auto [from, to] = request_.equal_range("X-Forwarded-For");
      for (auto f = from; f != to; ++f) {
        if (!forwarded.empty()) forwarded += ",";
        forwarded.append(f->value().data(), f->value().size());
      }
      if (std::string named = http_request::ForwardedClient(forwarded); !named.empty())
        client_ = named;
    }
    std::string_view target(request_.target().data(), request_.target().size());
    // The query string plays no part in routing.
    target = target.substr(0, target.find('?'));
    const auto method = request_.method();
    head_ = method == http::verb::head;
    const bool get = method == http::verb::get || head_;
    if (target == "/signup.html") {
      if (!get) return Send(Plain(http::status::method_not_allowed));
      if (!state_->options.signupOpen) return Send(Page(http::status::ok, SignupClosedPage()));
      // Page makes token_ before the form is built, so the form's token and the cookie's nonce
      // match.
      Response res = Page(http::status::ok, {}, true);
      res.body() = SignupFormPage({}, {}, token_);
      return Send(std::move(res));
    }
    if (target == "/signup") {
      if (method != http::verb::post) return Send(Plain(http::status::method_not_allowed));
      return SignUp();
    }
    constexpr std::string_view kDownloads = "/natterly/";
    if (!state_->options.downloads.empty() && target.substr(0, kDownloads.size()) == kDownloads) {
      if (!get) return Send(Plain(http::status::method_not_allowed));
      return Download(std::string(target.substr(kDownloads.size())));
    }
    Send(Plain(http::status::not_found));
  }

  // The form is shown again with a fresh token, because the one it came with was spent or refused.
  void Again(http::status status) {
    Response res = Page(status, {}, true);
    res.body() = SignupFormPage(values_, errors_, token_);
    Send(std::move(res));
  }

  void SignUp() {
    if (!state_->options.signupOpen) return Send(Page(http::status::forbidden, SignupClosedPage()));
    const std::string& address = client_;
    const std::string key = AddressKey(address);
    const auto type = request_[http::field::content_type];
    const bool urlencoded =
        beast::iequals(type.substr(0, type.find(';')), "application/x-www-form-urlencoded");
    auto form = urlencoded ? http_request::ParseForm(request_.body()) : std::nullopt;
    const char* const names[] = {"csrf", "code", "name", "password", "password2"};
    // All five fields must be present. A post missing any of them costs no token and counts toward
    // no limit.
    const bool whole = form && std::all_of(std::begin(names), std::end(names),
                                           [&](const char* n) { return form->count(n) != 0; });
    // Code and name are kept to refill the form. The passwords are never echoed back.
    if (form) values_ = {(*form)["code"], (*form)["name"]};
    // What is not a post of the form costs nothing and counts toward nothing.
    if (!whole) {
      LogLine(LogLevel::Info, "sign-up from %s refused: not a post of the form", address.c_str());
      errors_.form = "表單已過期或不是從本站送出，請再送出一次。";
      return Again(http::status::bad_request);
    }
    const std::string cookie =
        http_request::CookieValue(std::string_view(request_[http::field::cookie].data(),
                                                   request_[http::field::cookie].size()),
                                  kTokenCookie);
    if (!state_->SpendToken((*form)["csrf"], cookie)) {
      LogLine(LogLevel::Info, "sign-up from %s refused: no valid form token", address.c_str());
      errors_.form = "表單已過期或不是從本站送出，請再送出一次。";
      return Again(http::status::bad_request);
    }
    // Attempts are counted only after a valid token, so posts that fail the form checks cost
    // nothing.
    switch (state_->attempts.Count(key, state_->options.attemptsPerHour,
                                   state_->options.rememberedAddresses)) {
      case Hourly::Counted:
        break;
      case Hourly::OverLimit:
        LogLine(LogLevel::Warn, "sign-up from %s refused: too many attempts this hour",
                address.c_str());
        errors_.form = "這個位址這一小時內的嘗試次數太多，請稍後再試。";
        return Again(http::status::too_many_requests);
      case Hourly::Full:
        LogLine(LogLevel::Warn, "sign-up from %s refused: too many addresses this hour",
                address.c_str());
        errors_.form = "伺服器暫時無法處理，請稍後再試。";
        return Again(http::status::service_unavailable);
    }

    const std::string& code = values_.code;
    if (code.empty())
      errors_.code = "請輸入會員代號。";
    else if (!IsValidMemberCode(code))
      errors_.code = "會員代號只能用英文字母和數字，最多 20 個字。";
    // The name is converted to Big5 and back, and any character Big5 lacks makes the round trip
    // differ.
    const std::string big5Name = Utf8ToBig5(values_.name);
    if (values_.name.find_first_not_of(" \t") == std::string::npos)
      errors_.name = "請輸入姓名。";
    else if (Big5ToUtf8(big5Name) != values_.name)
      errors_.name = "姓名裡有 Big5 無法表示的字（例如表情符號或罕用字），請換一個寫法。";
    else if (!IsValidMemberName(big5Name))
      errors_.name = "姓名不能有控制字元，最長 20 個中文字或 40 個英文字母。";
    // The client sends its password as Big5: the hash must be of those bytes, so a password
    // Big5 cannot hold could never be typed there.
    const std::string& password = (*form)["password"];
    std::string big5Password = Utf8ToBig5(password);
    if (Characters(password) < 8)
      errors_.password = "密碼至少要 8 個字。";
    else if (Big5ToUtf8(big5Password) != password)
      errors_.password = "密碼裡有 Big5 無法表示的字，Natterly 用戶端打不出來，請換一個。";
    if ((*form)["password2"] != password) errors_.password2 = "兩次輸入的密碼不同。";
    if (errors_.any()) return Again(http::status::bad_request);

    // The sign-up limit counts only forms that passed every check, and it counts before the hash
    // and the add. A code already taken still uses up one sign-up.
    switch (state_->signups.Count(key, state_->options.signupsPerHour,
                                  state_->options.rememberedAddresses)) {
      case Hourly::Counted:
        break;
      case Hourly::OverLimit:
        LogLine(LogLevel::Warn, "sign-up from %s refused: %d sign-ups this hour already",
                address.c_str(), state_->options.signupsPerHour);
        errors_.form = "這個位址這一小時內的註冊次數已達上限，請稍後再試。";
        return Again(http::status::too_many_requests);
      case Hourly::Full:
        errors_.form = "伺服器暫時無法處理，請稍後再試。";
        return Again(http::status::service_unavailable);
    }
    member_.code = code;
    member_.name = big5Name;
    // The session stays alive through the callback's shared_from_this until the hash comes back.
    state_->hash(
        std::move(big5Password),
        [self = shared_from_this()](const HttpFront::Hashed& hashed) { self->OnHashed(hashed); });
  }

  void OnHashed(const HttpFront::Hashed& hashed) {
    // An empty hash means none was made. `busy` tells apart a refusal from the password checks and
    // a failed hash.
    if (hashed.hash.empty()) {
      LogLine(LogLevel::Warn, "sign-up of %s from %s refused: %s", member_.code.c_str(),
              client_.c_str(), hashed.busy ? "the password checks are busy" : "hashing failed");
      errors_.form = "伺服器暫時無法處理，請稍後再試。";
      return Again(http::status::service_unavailable);
    }
    member_.passwordHash = hashed.hash;
    state_->add(member_,
                [self = shared_from_this()](HttpFront::Added added) { self->OnAdded(added); });
  }

  void OnAdded(HttpFront::Added added) {
    // Taken sends the form back with the code field marked. Any other result except Yes is a
    // server failure.
    if (added == HttpFront::Added::Taken) {
      errors_.code = "這個會員代號已有人使用，請換一個。";
      return Again(http::status::conflict);
    }
    if (added != HttpFront::Added::Yes) {
      errors_.form = "伺服器暫時無法處理，請稍後再試。";
      return Again(http::status::service_unavailable);
    }
    LogLine(LogLevel::Info, "sign-up of %s from %s", member_.code.c_str(), client_.c_str());
    Send(Page(http::status::ok, SignupDonePage(member_.code)));
  }

  // For example, "client.zip" passes the name check. ".hidden", "a/b" and "a..b" do not: the first
  // character must be a letter or digit, and the name may hold only letters, digits, ".", "-" and
  // "_" with no "..".
  void Download(const std::string& name) {
    namespace fs = std::filesystem;
    // Plain file names only: nothing that could climb out or name a folder.
    const bool plain = !name.empty() && name.find("..") == std::string::npos &&
                       (std::isalnum(static_cast<unsigned char>(name[0])) != 0) &&
                       std::all_of(name.begin(), name.end(), [](unsigned char c) {
                         return std::isalnum(c) || c == '.' || c == '-' || c == '_';
                       });
    std::error_code ec;
    const fs::path folder = fs::canonical(state_->options.downloads, ec);
    if (!plain || ec) return Send(Plain(http::status::not_found));
    // A link may point anywhere: what it leads to must still be a file of this folder.
    const fs::path file = fs::canonical(folder / name, ec);
    if (ec || file.parent_path() != folder || !fs::is_regular_file(file, ec)) {
      LogLine(LogLevel::Info, "download of %s by %s refused", LogSafe(name).c_str(),
              client_.c_str());
      return Send(Plain(http::status::not_found));
    }
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const auto size = fs::file_size(file, ec);
    if (fd_ < 0 || ec) {
      LogLine(LogLevel::Error, "download of %s: cannot read it", LogSafe(name).c_str());
      return Send(Plain(http::status::not_found));
    }
    const auto range = http_request::ParseRange(
        std::string_view(request_[http::field::range].data(), request_[http::field::range].size()),
        size);
    fileHead_.emplace();
    auto& head = *fileHead_;
    head.version(11);
    head.set(http::field::accept_ranges, "bytes");
    if (range.kind == http_request::Range::Unsatisfiable) {
      ::close(fd_);
      fd_ = -1;
      Response res = Plain(http::status::range_not_satisfiable);
      res.set(http::field::content_range, "bytes */" + std::to_string(size));
      return Send(std::move(res));
    }
    offset_ = 0;
    left_ = size;
    head.result(http::status::ok);
    // For example, the range 800 to 999 of a 1000-byte file gives offset 800, 200 bytes left and
    // "bytes 800-999/1000".
    if (range.kind == http_request::Range::Part) {
      head.result(http::status::partial_content);
      offset_ = range.first;
      left_ = range.last - range.first + 1;
      head.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                               std::to_string(range.last) + "/" +
                                               std::to_string(size));
    }
    // A name ending in ".minisig" is sent as UTF-8 text. Every other file is sent as octets.
    const bool signature = name.size() > 8 && name.compare(name.size() - 8, 8, ".minisig") == 0;
    head.set(http::field::content_type,
             signature ? "text/plain; charset=utf-8" : "application/octet-stream");
    Secure(head.base());
    head.keep_alive(keepAlive_);
    // The length is set before a HEAD request clears left_, so HEAD gets the same Content-Length
    // as GET but no body.
    head.content_length(left_);
    if (head_) left_ = 0;
    // The serializer writes only the head. The body follows as raw writes of file chunks.
    serializer_.emplace(head);
    stream_.expires_after(state_->options.deadline);
    http::async_write_header(
        stream_, *serializer_,
        [self = shared_from_this()](beast::error_code e, std::size_t) { self->SendChunk(e); });
  }

  // The file goes out a chunk at a time, each within the deadline.
  void SendChunk(beast::error_code ec) {
    if (!ec && left_ > 0) {
      chunk_.resize(kChunk);
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kChunk));
      // pread reads at an explicit offset, so no file position is kept between chunks.
      const ssize_t n = ::pread(fd_, chunk_.data(), want, static_cast<off_t>(offset_));
      // The promised length can no longer be met, so the connection is closed rather than kept
      // alive.
      if (n <= 0) {
        LogLine(LogLevel::Error, "download for %s: the file ended early", client_.c_str());
        return Close();
      }
      offset_ += static_cast<std::uint64_t>(n);
      left_ -= static_cast<std::uint64_t>(n);
      stream_.expires_after(state_->options.deadline);
      return asio::async_write(
          stream_, asio::buffer(chunk_.data(), static_cast<std::size_t>(n)),
          [self = shared_from_this()](beast::error_code e, std::size_t) { self->SendChunk(e); });
    }
    ::close(fd_);
    fd_ = -1;
    serializer_.reset();
    fileHead_.reset();
    chunk_.clear();
    chunk_.shrink_to_fit();
    Next(ec);
  }

  std::shared_ptr<HttpFront::State> state_;
  beast::tcp_stream stream_;
  std::string peer_, key_, client_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  http::request<http::string_body> request_;
  std::shared_ptr<Response> response_;
  std::size_t served_ = 0;
  bool keepAlive_ = false;
  bool head_ = false;
  std::string token_;
  SignupValues values_;
  SignupErrors errors_;
  MemberRecord member_;
  int fd_ = -1;
  std::uint64_t offset_ = 0, left_ = 0;
  std::optional<http::response<http::empty_body>> fileHead_;
  std::optional<http::response_serializer<http::empty_body>> serializer_;
  std::vector<char> chunk_;
};

void Accept(const std::shared_ptr<HttpFront::State>& state) {
  state->acceptor.async_accept([state](const asio::error_code& ec, tcp::socket socket) {
    // A closed acceptor or a stop ends the accept loop without arming another accept.
    if (state->stopped || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly rather than spin.
      LogLine(LogLevel::Warn, "cannot accept an HTTP connection: %s", ec.message().c_str());
      auto timer = std::make_shared<asio::steady_timer>(state->io, std::chrono::milliseconds(100));
      timer->async_wait([state, timer](const asio::error_code&) { Accept(state); });
      return;
    }
    asio::error_code peerError;
    const auto endpoint = socket.remote_endpoint(peerError);
    std::string peer = peerError ? std::string("unknown") : endpoint.address().to_string();
    // An IPv4-mapped IPv6 address is turned back into plain IPv4, so one client counts as one
    // address however it arrives.
    if (!peerError && endpoint.address().is_v6() && endpoint.address().to_v6().is_v4_mapped())
      peer = asio::ip::make_address_v4(asio::ip::v4_mapped, endpoint.address().to_v6()).to_string();
    std::string key = AddressKey(peer);
    const HttpOptions& o = state->options;
    // A proxy stands for many clients: only the total bounds it.
    const bool proxy = state->Trusted(peer);
    const char* refusal = nullptr;
    if (state->connections >= o.maxConnections)
      refusal = "the HTTP connection limit is reached";
    else if (!proxy && state->perAddress[key] >= o.maxPerAddress)
      refusal = "too many HTTP connections from this address";
    if (refusal) {
      // operator[] in the check above may have created a zero entry, which is removed so refusals
      // leave nothing in the map.
      if (state->perAddress[key] == 0) state->perAddress.erase(key);
      LogLine(LogLevel::Debug, "HTTP connection from %s refused: %s", peer.c_str(), refusal);
      asio::error_code ignored;
      socket.close(ignored);
    } else {
      ++state->connections;
      ++state->perAddress[key];
      auto session =
          std::make_shared<Session>(state, std::move(socket), std::move(peer), std::move(key));
      // Finished sessions are pruned on each new connection, so the list grows only with live
      // sessions.
      std::erase_if(state->sessions, [](const std::weak_ptr<Session>& s) { return s.expired(); });
      state->sessions.push_back(session);
      session->Start();
    }
    // The next accept is armed after every outcome except an abort or a stop.
    Accept(state);
  });
}

}  // namespace

HttpFront::HttpFront(asio::io_context& io, HttpOptions options, HashPassword hash, AddMember add)
    : state_(std::make_shared<State>(io, std::move(options), std::move(hash), std::move(add))) {}

HttpFront::~HttpFront() { Stop(); }

Result<void> HttpFront::Start() {
  const HttpOptions& o = state_->options;
  asio::error_code ec;
  const auto address = asio::ip::make_address(o.bind, ec);
  tcp::endpoint endpoint;
  if (!ec) {
    endpoint = tcp::endpoint(address, o.port);
    state_->acceptor.open(endpoint.protocol(), ec);
  }
  if (!ec) state_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) state_->acceptor.bind(endpoint, ec);
  if (!ec) state_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return Fail("cannot listen for HTTP on " + o.bind + " port " + std::to_string(o.port) + ": " +
                ec.message());
  std::fprintf(stderr, "natterly-server: listening for HTTP on %s port %u\n", o.bind.c_str(),
               state_->acceptor.local_endpoint().port());
  Accept(state_);
  return Done();
}

// Safe to call twice. Closing the acceptor aborts the pending accept. Each live session's socket
// is closed, and with stopped set no session reads again.
void HttpFront::Stop() {
  if (state_->stopped) return;
  state_->stopped = true;
  asio::error_code ignored;
  state_->acceptor.close(ignored);
  for (const auto& weak : state_->sessions)
    if (auto session = weak.lock()) session->Close();
  state_->sessions.clear();
}

// The web front of a real natterly-server: the sign-up form's checks and limits without a
// browser, the downloads folder with nothing outside it reachable, and every way a visitor
// could make it spend memory, descriptors or time bounded while honest visitors and members
// are still served. The client is a bare socket, so the exact bytes sent are the test's.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "support/server_process.h"
#include "tests/server/raw_client.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Reply {
  int status = 0;                              // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Sends the request and reads until the server closes or the time is up.
Reply Exchange(unsigned short port, const std::string& request, const char* from = nullptr,
               std::chrono::milliseconds wait = 20s) {
  RawClient c(port, from);
  Reply r;
  // A failed connect or send returns the empty Reply, whose status of 0 then fails any status
  // check in the tests.
  if (!c.connected() || !c.SendRaw(request)) return r;
  std::string all;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto more = c.ReadSome(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!more) break;
    all += *more;
  }
  const std::size_t end = all.find("\r\n\r\n");
  // Only a reply that starts with "HTTP/1.1 " and contains the blank line ending the head is
  // parsed; anything else, such as a cut-off answer, leaves status at 0.
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
  // The three digits right after the nine-character "HTTP/1.1 " prefix, so "HTTP/1.1 413 ..."
  // gives 413.
  r.status = std::stoi(all.substr(9, 3));
  // Header lines begin after the status line's CRLF and run up to the blank line found above.
  std::size_t at = all.find("\r\n") + 2;
  while (at < end) {
    const std::size_t eol = all.find("\r\n", at);
    const std::string line = all.substr(at, eol - at);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A line without a colon is dropped, the value starts at the first non-space after the colon,
    // and a repeated header keeps only its last value.
    if (colon != std::string::npos)
      r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    at = eol + 2;
  }
  // The body is every byte after the blank line, unconverted, so binary downloads can be compared
  // byte for byte.
  r.body = all.substr(end + 4);
  return r;
}

// Percent-encodes every byte except ASCII letters, digits, '-', '_' and '.', so a space becomes
// %20 rather than '+', and each byte of a multi-byte UTF-8 character becomes its own %XX, high
// nibble first.
std::string UrlEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : s) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.') {
      out.push_back(static_cast<char>(ch));
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Joins the pairs as name=value in their given order with '&' between them; no field is dropped or
// merged.
std::string Encode(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields)
    body += (body.empty() ? "" : "&") + UrlEncode(name) + "=" + UrlEncode(value);
  return body;
}

// Extra headers must each end in CRLF; the final CRLF closes the head, and GET carries no body.
std::string Get(const std::string& target, const std::string& headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
         "\r\n";
}

// Content-Length is the byte count of the encoded body, so non-ASCII and oversized bodies are
// declared exactly as sent.
std::string PostBody(const std::string& body, const std::string& headers = "") {
  return "POST /signup HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

// Whether the server has closed its end, without waiting.
bool ClosedByServer(const RawClient& c) {
  // A zero timeout: a socket with nothing readable counts as still open.
  pollfd p{c.fd(), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char byte = 0;
  // When readable, a peek that returns zero (orderly close) or an error means closed; a pending
  // data byte means open and is left unread.
  return ::recv(c.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Reads the resident set size in KiB from the Linux /proc status file of the given process;
// returns -1 if the file or the VmRSS line is absent.
long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The limits a systemd unit would give the server, for the child only.
void StartLimited(ServerProcess& server, const std::vector<std::string>& options) {
  // The test process lowers its own limits, starts the server while they are in force, then
  // restores them, so the lowered values apply to the child and not to the test.
  rlimit files{}, space{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  ::getrlimit(RLIMIT_AS, &space);
  rlimit fewFiles = files;
  // The descriptor soft limit becomes 1024, or stays lower if it already was.
  fewFiles.rlim_cur = std::min<rlim_t>(files.rlim_cur, 1024);
  ::setrlimit(RLIMIT_NOFILE, &fewFiles);
#if !defined(__SANITIZE_ADDRESS__)
  rlimit smallSpace = space;
  // rlim_t{3} << 30 is 3 GiB of address space; it is skipped under AddressSanitizer, which
  // reserves large virtual ranges for itself.
  smallSpace.rlim_cur = std::min<rlim_t>(space.rlim_cur, rlim_t{3} << 30);
  ::setrlimit(RLIMIT_AS, &smallSpace);
#endif
  server.Start(options);
  ::setrlimit(RLIMIT_NOFILE, &files);
  ::setrlimit(RLIMIT_AS, &space);
}

// Each test gets a fresh server with one member and an empty downloads folder; port is set by
// StartWith, so Send, GetForm and Post only work after it.
class HttpFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.AddMember("alice", "Alice", "alice-pw");
    downloads = server.folder() + "/downloads";
    fs::create_directories(downloads);
  }

  void StartWith(std::vector<std::string> options, bool limited = false) {
    // Port 0 lets the server pick a free port, which is then read back from its log line.
    options.insert(options.begin(), {"--http-port", "0"});
    if (limited)
      StartLimited(server, options);
    else
      server.Start(options);
    port = server.LoggedPort("listening for HTTP on");
    ASSERT_NE(port, 0) << server.log();
  }

  Reply Send(const std::string& request, const char* from = nullptr) {
    return Exchange(port, request, from);
  }

  // The form's token and the cookie that goes with it, as a browser gets them.
  struct Form {
    std::string token, cookie;
  };
  // Fetches the sign-up page the way a browser would; the token comes from the hidden input named
  // csrf, the cookie from Set-Cookie.
  Form GetForm(const char* from = nullptr) {
    const Reply res = Send(Get("/signup.html"), from);
    EXPECT_EQ(res.status, 200);
    Form f;
    // The hidden field's value, whatever the order of its attributes.
    const std::string& page = res.body;
    const std::size_t name = page.find("name=\"csrf\"");
    // Searching back for '<' and forward for '>' from the name attribute finds the whole tag, so
    // value may come before or after name.
    const std::size_t open = name == std::string::npos ? name : page.rfind('<', name);
    const std::size_t close = name == std::string::npos ? name : page.find('>', name);
    if (open != std::string::npos && close != std::string::npos) {
      const std::string tag = page.substr(open, close - open);
      const std::size_t value = tag.find("value=\"");
      if (value != std::string::npos)
        f.token = tag.substr(value + 7, tag.find('"', value + 7) - (value + 7));
    }
    const std::string setCookie = res.header("set-cookie");
    // Keeps only the name=value pair before the first ';', dropping attributes such as Path.
    f.cookie = setCookie.substr(0, setCookie.find(';'));
    EXPECT_FALSE(f.token.empty()) << res.body;
    EXPECT_FALSE(f.cookie.empty());
    return f;
  }

  Reply Post(const Form& form, Fields fields, const std::string& headers = "",
             const char* from = nullptr) {
    // The token goes last as a csrf field and the cookie is added only when present, so a test
    // leaves either out by passing an empty Form.
    if (!form.token.empty()) fields.emplace_back("csrf", form.token);
    std::string all = headers;
    if (!form.cookie.empty()) all += "Cookie: " + form.cookie + "\r\n";
    return Send(PostBody(Encode(fields), all), from);
  }

  // Both password fields match; the default is long enough for the server, while "short" is
  // refused in JunkPostsCountForNothing. The non-ASCII name exercises percent-encoded UTF-8.
  static Fields Member(const std::string& code, const std::string& password = "long-enough") {
    return {{"code", code}, {"name", "新手"}, {"password", password}, {"password2", password}};
  }

  // Signs in over the chat port, server.port(), not the HTTP port, and succeeds only when the
  // reply's second element is "OK".
  bool SignsIn(const std::string& code, const std::string& password) {
    RawClient c(server.port());
    auto reply = c.Login(code, password);
    return reply && reply->size() >= 2 && (*reply)[1] == "OK";
  }

  ServerProcess server;
  std::string downloads;
  unsigned short port = 0;
};

TEST_F(HttpFrontTest, AMemberSignsUpThroughTheFormAndThenSignsIn) {
  StartWith({});
  const Reply res = Post(GetForm(), Member("newbie"));
  EXPECT_EQ(res.status, 200);
  EXPECT_NE(res.body.find("newbie"), std::string::npos);
  EXPECT_TRUE(SignsIn("newbie", "long-enough"));
  // The log must name the new code and its source address, yet never contain the password.
  EXPECT_NE(server.log().find("sign-up of newbie from 127.0.0.1"), std::string::npos);
  EXPECT_EQ(server.log().find("long-enough"), std::string::npos) << "a password in the log";
}

TEST_F(HttpFrontTest, AChinesePasswordIsKeptAsTheClientSendsIt) {
  StartWith({});
  const Reply res = Post(GetForm(), Member("chinese", "密碼很長很長很長"));
  EXPECT_EQ(res.status, 200);
  // The client sends Big5 bytes: those must sign in, the UTF-8 ones are not what it sends.
  EXPECT_TRUE(
      SignsIn("chinese", "\xb1\x4b\xbd\x58\xab\xdc\xaa\xf8\xab\xdc\xaa\xf8\xab\xdc\xaa\xf8"));

  // A password with a character the server cannot keep in Big5 is refused with 400 and a body
  // naming Big5; the sign-in that follows checks that no substituted form of it was stored either.
  const Reply refused = Post(GetForm(), Member("emoji", "password😀"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("Big5"), std::string::npos);
  EXPECT_FALSE(SignsIn("emoji", "password?"));
}

TEST_F(HttpFrontTest, APostWithoutTheFormsTokenOrCookieAddsNobody) {
  StartWith({});
  const Form good = GetForm();
  const Form other = GetForm();
  struct Case {
    const char* name;
    Form form;
  };
  // Each case lacks or mismatches one part; a token taken from another form but sent with this
  // form's cookie is refused too, so a token is bound to its own cookie.
  const Case cases[] = {
      {"no token, no cookie", {}},
      {"no cookie", {good.token, ""}},
      {"no token", {"", good.cookie}},
      {"a made-up token", {"1.00112233445566778899aabbccddeeff.00", good.cookie}},
      {"another form's token", {other.token, good.cookie}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A distinct code per case, so one wrongly accepted post cannot be hidden by another.
    const std::string code = "forged" + std::to_string(++n);
    EXPECT_EQ(Post(c.form, Member(code)).status, 400) << c.name;
    EXPECT_FALSE(SignsIn(code, "long-enough")) << c.name;
  }
}

TEST_F(HttpFrontTest, OneAddressSignsUpFiveTimesAnHourAndBodiesAreBounded) {
  StartWith({});
  // Five sign-ups from one address succeed and the sixth gets 429; fetching the form for it is not
  // counted.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Post(GetForm(), Member("member" + std::to_string(i))).status, 200) << i;
  EXPECT_EQ(Post(GetForm(), Member("member5")).status, 429);
  EXPECT_FALSE(SignsIn("member5", "long-enough"));

  Fields big = Member("bigbody");
  big.emplace_back("padding", std::string(64 * 1024, 'x'));
  // 413 is expected even though the hourly count is already spent, so an oversized body is refused
  // before the count is consulted.
  EXPECT_EQ(Post(GetForm(), big).status, 413);
}

TEST_F(HttpFrontTest, JunkPostsCountForNothingAndATokenIsGoodOnce) {
  StartWith({});
  // Posts that are not the form, though they carry a good token: never counted.
  const Form form = GetForm();
  const std::string cookie = "Cookie: " + form.cookie + "\r\n";
  // A token alone, a field with the invalid escape %zz, and a doubled csrf field, each sent with
  // the matching cookie.
  const std::string junk[] = {
      "csrf=" + form.token,
      "csrf=" + form.token + "&code=x&name=%zz&password=a&password2=a",
      "csrf=" + form.token + "&csrf=" + form.token + "&code=x&name=y&password=a&password2=a",
  };
  // Forty refused posts, well past five an hour; the honest post after them reuses the same form,
  // so a refused post neither counts against the address nor uses up the token.
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(Send(PostBody(junk[i % 3], cookie)).status, 400) << junk[i % 3];
  EXPECT_EQ(Post(form, Member("honest")).status, 200) << "the junk was counted";
  EXPECT_TRUE(SignsIn("honest", "long-enough"));

  // The same form posted again, as a replay would: refused, whatever it asks for.
  const Form once = GetForm();
  // The short password is refused, yet the token is spent: the replay with a valid password is
  // refused as well, as is the first form, whose token the honest sign-up took.
  EXPECT_EQ(Post(once, Member("first", "short")).status, 400);
  const Reply replay = Post(once, Member("replayed"));
  EXPECT_EQ(replay.status, 400);
  EXPECT_FALSE(SignsIn("replayed", "long-enough"));
  EXPECT_EQ(Post(form, Member("again")).status, 400) << "a token taken by a sign-up";
}

TEST_F(HttpFrontTest, ForwardedForIsBelievedOnlyFromTheTrustedProxy) {
  StartWith({"--trust-forwarded-for", "127.0.0.2"});
  struct Case {
    const char* from;
    const char* forwarded;
    const char* logged;
  };
  const Case cases[] = {
      {"127.0.0.2", "198.51.100.7", "198.51.100.7"},
      {"127.0.0.2", "10.9.9.9, 203.0.113.9", "203.0.113.9"},
      {"127.0.0.2", "not-an-address", "127.0.0.2"},
      {"127.0.0.1", "198.51.100.8", "127.0.0.1"},
      {"127.0.0.3", "198.51.100.8", "127.0.0.3"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string code = "proxied" + std::to_string(++n);
    const std::string header = std::string("X-Forwarded-For: ") + c.forwarded + "\r\n";
    const Reply res = Post(GetForm(c.from), Member(code), header, c.from);
    EXPECT_EQ(res.status, 200) << c.from << " " << c.forwarded;
    // The log line must end right after the address, so a longer address that merely starts the
    // same way cannot match.
    EXPECT_NE(server.log().find("sign-up of " + code + " from " + c.logged + "\n"),
              std::string::npos)
        << c.from << " " << c.forwarded << "\n"
        << server.log();
  }
  // Each client behind the proxy has its own hourly count.
  for (int i = 0; i < 5; ++i)
    Post(GetForm("127.0.0.2"), Member("busy" + std::to_string(i)),
         "X-Forwarded-For: 198.51.100.50\r\n", "127.0.0.2");
  EXPECT_EQ(
      Post(GetForm("127.0.0.2"), Member("busy5"), "X-Forwarded-For: 198.51.100.50\r\n", "127.0.0.2")
          .status,
      429);
  EXPECT_EQ(Post(GetForm("127.0.0.2"), Member("neighbour"), "X-Forwarded-For: 198.51.100.51\r\n",
                 "127.0.0.2")
                .status,
            200);
}

TEST_F(HttpFrontTest, SignUpWhileTheDatabaseIsLockedIsAnsweredAndLeavesNoGarbage) {
  StartWith({});
  const Form form = GetForm();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(server.db().c_str(), &db), SQLITE_OK);
  // As a backup or an admin command holds it: no one reads or writes meanwhile.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Reply res;
  std::thread post([&] { res = Post(form, Member("locked")); });
  std::this_thread::sleep_for(8s);  // past the server's own wait for the lock
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  post.join();
  // Either answer is accepted; what matters is that the rows below agree with it.
  ASSERT_TRUE(res.status == 200 || res.status == 503) << res.status;
  std::this_thread::sleep_for(1s);  // for any work the server still had under way

  std::vector<std::pair<std::string, std::string>> rows;
  // The callback appends each row, turning a NULL column into an empty string.
  sqlite3_exec(
      db, "SELECT code, password_hash FROM members ORDER BY code",
      [](void* out, int, char** values, char**) {
        static_cast<decltype(rows)*>(out)->emplace_back(values[0] ? values[0] : "",
                                                        values[1] ? values[1] : "");
        return 0;
      },
      &rows, nullptr);
  sqlite3_close(db);
  if (res.status == 200) {
    // With 200 the codes are sorted, and "locked" sorts after the fixture's member, so it is the
    // second row.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].first, "locked");
    EXPECT_TRUE(SignsIn("locked", "long-enough"));
  } else {
    ASSERT_EQ(rows.size(), 1u) << "a member row after a refusal: " << rows.back().first;
    EXPECT_FALSE(SignsIn("locked", "long-enough"));
  }
  EXPECT_EQ(rows[0].first, "alice");
  EXPECT_TRUE(SignsIn("alice", "alice-pw"));
}

TEST_F(HttpFrontTest, DownloadsComeWholeAndNothingOutsideTheFolderIsReachable) {
  std::string release(200'000, '\0');
  // i * 7 truncated to char gives zero and high bytes throughout, so any text conversion on the
  // way changes the body.
  for (std::size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i * 7);
  std::ofstream(downloads + "/Natterly2_0.EXE", std::ios::binary) << release;
  std::ofstream(downloads + "/Natterly2_0.EXE.minisig") << "untrusted comment: x\nRWQ=\n";
  std::ofstream(server.folder() + "/outside.txt") << "secret";
  // One link leads out of the folder to the file holding "secret", the other stays inside it.
  fs::create_symlink(server.folder() + "/outside.txt", downloads + "/link-out");
  fs::create_symlink(downloads + "/Natterly2_0.EXE", downloads + "/link-in");
  fs::create_directories(downloads + "/sub");
  StartWith({"--downloads", downloads});

  const Reply exe = Send(Get("/natterly/Natterly2_0.EXE"));
  EXPECT_EQ(exe.status, 200);
  // EXPECT_TRUE on == keeps a mismatch from printing 200,000 bytes.
  EXPECT_TRUE(exe.body == release) << "the release changed on its way";
  EXPECT_EQ(exe.header("content-length"), std::to_string(release.size()));
  EXPECT_EQ(exe.header("content-type"), "application/octet-stream");
  const Reply sig = Send(Get("/natterly/Natterly2_0.EXE.minisig"));
  EXPECT_EQ(sig.status, 200);
  EXPECT_EQ(sig.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(Send(Get("/natterly/link-in")).status, 200)
      << "a link that stays inside the folder is fine";

  // Dot-dot paths raw and percent-encoded in either case, encoded slash and backslash, the
  // escaping link, the folder itself, a subfolder, a lone dot, an encoded absolute path and an
  // encoded NUL; each must be 400 or 404 and show neither the outside text nor a database header.
  const char* const refused[] = {
      "/natterly/../natterly.db",
      "/natterly/%2e%2e/natterly.db",
      "/natterly/%2e%2e%2fnatterly.db",
      "/natterly/..%2fnatterly.db",
      "/natterly/%2E%2E%2Foutside.txt",
      "/natterly/..%5coutside.txt",
      "/natterly/link-out",
      "/natterly/",
      "/natterly/sub",
      "/natterly/.",
      "/natterly/%2fetc%2fpasswd",
      "/natterly/Natterly2_0.EXE%00.txt",
  };
  for (const char* target : refused) {
    const Reply r = Send(Get(target));
    EXPECT_TRUE(r.status == 400 || r.status == 404) << target << " gave " << r.status;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << target;
    EXPECT_EQ(r.body.find("SQLite format"), std::string::npos) << target;
  }
}

TEST_F(HttpFrontTest, RangesGetOnePartOrTheWholeFileAndManyCostNoMemory) {
  // 4 << 20 is 4,194,304 bytes.
  std::string release(4 << 20, '\0');
  for (std::size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i * 13 + i / 7);
  std::ofstream(downloads + "/big.bin", std::ios::binary) << release;
  StartWith({"--downloads", downloads}, /*limited=*/true);
  const long before = RssKiB(server.pid());

  std::string many = "bytes=0-";
  // Two thousand ranges, all of them 0- and so all overlapping.
  for (int i = 1; i < 2000; ++i) many += ",0-";
  struct Case {
    std::string range;
    int status;
    std::size_t first, length;  // of the release, in the body
  };
  // 10-19 is inclusive, giving ten bytes; 4194300- leaves 4194304 - 4194300 = 4; -5 is the last
  // five; a start past the end is 416; more than one range returns the whole file with 200 and no
  // multipart body.
  const Case cases[] = {
      {"bytes=10-19", 206, 10, 10},
      {"bytes=4194300-", 206, 4194300, 4},
      {"bytes=-5", 206, release.size() - 5, 5},
      {"bytes=9999999-", 416, 0, 0},
      {"bytes=0-1,5-9", 200, 0, release.size()},
      {many, 200, 0, release.size()},
  };
  for (const Case& c : cases) {
    const Reply r = Send(Get("/natterly/big.bin", "Range: " + c.range + "\r\n"));
    const std::string shown = c.range.substr(0, 20);
    EXPECT_EQ(r.status, c.status) << shown;
    if (c.status != 416) {
      EXPECT_TRUE(r.body == release.substr(c.first, c.length)) << shown;
    }
  }
  // Signal 0 only checks that the server process still exists.
  ASSERT_EQ(::kill(server.pid(), 0), 0) << server.log();
  const long after = RssKiB(server.pid());
  // Resident growth must stay under 32 MiB, so the many-range request is not expanded into
  // per-range copies.
  EXPECT_LT(after - before, 32 * 1024) << "KiB before " << before << ", after " << after;
  EXPECT_EQ(Send(Get("/signup.html")).status, 200);
}

TEST_F(HttpFrontTest, BodiesMustSayTheirLengthAndHeadsAreBounded) {
  StartWith({}, /*limited=*/true);
  const long before = RssKiB(server.pid());
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::size_t tail;  // bytes sent after the request, as an attacker would go on
  };
  const Case cases[] = {
      {"a chunked body",
       "POST /signup HTTP/1.1\r\nHost: x\r\n" + form +
           "Transfer-Encoding: chunked\r\n\r\n4\r\ncode\r\n0\r\n\r\n",
       411, 0},
      {"an endless chunked body",
       "POST /signup HTTP/1.1\r\nHost: x\r\n" + form +
           "Transfer-Encoding: chunked\r\n\r\n100000\r\n",
       411, 32u << 20},
      {"a packed body",
       "POST /signup HTTP/1.1\r\nHost: x\r\n" + form +
           "Content-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd",
       415, 0},
      {"an overlong header line", "GET /signup.html HTTP/1.1\r\nHost: x\r\nX-Pad: ", 431,
       64u << 20},
  };
  // Each case uses a fresh connection; any tail is pushed in 1 MiB chunks until a send fails.
  for (const Case& c : cases) {
    RawClient client(port);
    client.SendRaw(c.request);
    // An attacker goes on sending; the server must stop taking it.
    const std::string chunk(1 << 20, 'a');
    bool refused = false;
    for (std::size_t sent = 0; sent < c.tail && !refused; sent += chunk.size())
      refused = !client.SendRaw(chunk);
    std::string answer;
    if (auto some = client.ReadSome(5s)) answer = *some;
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.name;
    // For cases with a tail, a send must have failed before 32 or 64 MiB were all accepted,
    // meaning the server stopped reading.
    EXPECT_TRUE(c.tail == 0 || refused) << c.name << ": the tail was taken";
    EXPECT_TRUE(client.ClosedWithin(5s)) << c.name;
  }
  ASSERT_EQ(::kill(server.pid(), 0), 0) << server.log();
  const long after = RssKiB(server.pid());
  EXPECT_LT(after - before, 16 * 1024) << "KiB before " << before << ", after " << after;
  EXPECT_EQ(Send(Get("/signup.html")).status, 200);
}

TEST_F(HttpFrontTest, SlowSendersAreCutWhileTheFormStillAnswers) {
  StartWith({});
  // Each sends a byte every five seconds, never finishing its request.
  std::vector<std::unique_ptr<RawClient>> slow;
  // Twelve connections, each left in the middle of a header line.
  for (int i = 0; i < 12; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    slow.back()->SendRaw("GET /signup.html HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  std::this_thread::sleep_for(200ms);
  const auto asked = std::chrono::steady_clock::now();
  // The three-second wait bounds the read, and the elapsed check below confirms the answer came
  // within it.
  EXPECT_EQ(Exchange(port, Get("/signup.html"), nullptr, 3s).status, 200)
      << "the form waits on slow senders";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);

  const auto start = std::chrono::steady_clock::now();
  std::size_t open = slow.size();
  // Every five seconds each still-open client sends one byte; within sixteen seconds all must be
  // closed, so trickled bytes never keep an unfinished head alive.
  while (open > 0 && std::chrono::steady_clock::now() - start < 16s) {
    open = 0;
    for (auto& c : slow)
      if (!ClosedByServer(*c) && c->SendRaw("a")) ++open;
    std::this_thread::sleep_for(5s);
  }
  EXPECT_EQ(open, 0u) << "slow senders still open after "
                      << std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - start)
                             .count()
                      << " s";
}

TEST_F(HttpFrontTest, IdleConnectionsAreCappedAndMembersStillLogIn) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // The test holds a thousand sockets itself, so its own soft limit goes up to the hard limit
  // before the server starts with 1024.
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);  // the test's own side of the connections
  StartWith({}, /*limited=*/true);
  // A thousand connections that send nothing, from 63 addresses.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 1000; ++i) {
    // 1 + i % 63 spreads the thousand connections over 63 addresses: 1000 = 63 * 15 + 55, so 55
    // addresses get 16 and 8 get 15.
    const std::string from = "127.0.1." + std::to_string(1 + i % 63);
    idle.push_back(std::make_unique<RawClient>(port, from.c_str()));
  }
  std::this_thread::sleep_for(1s);
  std::size_t open = 0;
  std::map<std::string, std::size_t> perAddress;
  for (int i = 0; i < 1000; ++i) {
    // A connection counts only if it was made and the server has not closed it since.
    if (idle[i]->connected() && !ClosedByServer(*idle[i])) {
      ++open;
      ++perAddress["127.0.1." + std::to_string(1 + i % 63)];
    }
  }
  // At most 256 idle connections may stay open in all, and at most 16 per address.
  EXPECT_LE(open, 256u);
  for (const auto& [address, n] : perAddress) EXPECT_LE(n, 16u) << address;
  EXPECT_TRUE(SignsIn("alice", "alice-pw")) << "the chat port starved";
  // The chat port must still log members in, and the server must never have run out of
  // descriptors.
  EXPECT_EQ(server.log().find("Too many open files"), std::string::npos);

  // Once they are gone, the front serves again.
  idle.clear();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Send(Get("/signup.html")).status, 200);
}

TEST_F(HttpFrontTest, ClosedSignUpSaysSoAndAddsNobody) {
  StartWith({"--signup", "off"});
  const Reply page = Send(Get("/signup.html"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("name=\"password\""), std::string::npos) << "no form when closed";
  // With sign-up off a post is refused with 403 even without token or cookie, and nobody is added.
  EXPECT_EQ(Post({}, Member("latecomer")).status, 403);
  EXPECT_FALSE(SignsIn("latecomer", "long-enough"));
}

TEST_F(HttpFrontTest, WithoutAnHttpPortNothingServesTheWeb) {
  server.Start();
  // Without --http-port the log mentions no HTTP at all.
  EXPECT_EQ(server.log().find("HTTP"), std::string::npos) << server.log();
  const std::pair<const char*, const char*> options[] = {
      {"--signup", "off"}, {"--trust-forwarded-for", "127.0.0.2"}, {"--http-deadline", "5"}};
  for (const auto& [option, value] : options) {
    // Each HTTP-only option given without --http-port must make serve exit nonzero and say it
    // needs --http-port.
    const auto out = server.Run({"serve", "--port", "0", option, value});
    EXPECT_NE(out.exitCode, 0) << option;
    EXPECT_NE(out.output.find("need --http-port"), std::string::npos) << out.output;
  }
}

}  // namespace

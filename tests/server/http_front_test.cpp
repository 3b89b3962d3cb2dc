// The web front of a real natterly-server: the sign-up form's checks and limits without a
// browser, and the downloads folder with nothing outside it reachable.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/server_process.h"
#include "tests/server/raw_client.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class HttpFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.AddMember("alice", "Alice", "alice-pw");
    downloads = server.folder() + "/downloads";
    fs::create_directories(downloads);
  }

  void StartWith(std::vector<std::string> options) {
    options.insert(options.begin(), {"--http-port", "0"});
    server.Start(options);
    port = server.LoggedPort("listening for HTTP on");
    ASSERT_NE(port, 0) << server.log();
  }

  httplib::Client Client() const { return httplib::Client("127.0.0.1", port); }

  // The form's token and the cookie that goes with it, as a browser gets them.
  struct Form {
    std::string token, cookie;
  };
  Form GetForm() {
    auto res = Client().Get("/signup.html");
    EXPECT_TRUE(res && res->status == 200);
    if (!res) return {};
    Form f;
    // The hidden field's value, whatever the order of its attributes.
    const std::string& page = res->body;
    const std::size_t name = page.find("name=\"csrf\"");
    const std::size_t open = name == std::string::npos ? name : page.rfind('<', name);
    const std::size_t close = name == std::string::npos ? name : page.find('>', name);
    if (open != std::string::npos && close != std::string::npos) {
      const std::string tag = page.substr(open, close - open);
      const std::size_t value = tag.find("value=\"");
      if (value != std::string::npos)
        f.token = tag.substr(value + 7, tag.find('"', value + 7) - (value + 7));
    }
    const std::string setCookie = res->get_header_value("Set-Cookie");
    f.cookie = setCookie.substr(0, setCookie.find(';'));
    EXPECT_FALSE(f.token.empty()) << res->body;
    EXPECT_FALSE(f.cookie.empty());
    return f;
  }

  httplib::Result Post(const Form& form, const httplib::Params& fields) {
    httplib::Params all = fields;
    if (!form.token.empty()) all.emplace("csrf", form.token);
    httplib::Headers headers;
    if (!form.cookie.empty()) headers.emplace("Cookie", form.cookie);
    return Client().Post("/signup", headers, all);
  }

  static httplib::Params Member(const std::string& code) {
    return {{"code", code},
            {"name", "新手"},
            {"password", "long-enough"},
            {"password2", "long-enough"}};
  }

  bool SignsIn(const std::string& code, const std::string& password) {
    RawClient c(server.port());
    auto reply = c.Login(code, password);
    return reply && reply->size() >= 2 && (*reply)[1] == "OK";
  }

  // The exact bytes of a GET for `target`, as sent; the status line's code, or 0.
  int RawGet(const std::string& target, std::string* body = nullptr) {
    RawClient c(static_cast<unsigned short>(port));
    c.SendRaw("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string all;
    while (auto more = c.ReadSome(2s)) all += *more;
    if (body) *body = all.substr(std::min(all.size(), all.find("\r\n\r\n") + 4));
    if (all.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::stoi(all.substr(9, 3));
  }

  ServerProcess server;
  std::string downloads;
  int port = 0;
};

TEST_F(HttpFrontTest, AMemberSignsUpThroughTheFormAndThenSignsIn) {
  StartWith({});
  const Form form = GetForm();
  auto res = Post(form, Member("newbie"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("newbie"), std::string::npos);
  EXPECT_TRUE(SignsIn("newbie", "long-enough"));
  EXPECT_NE(server.log().find("sign-up of newbie from 127.0.0.1"), std::string::npos);
  EXPECT_EQ(server.log().find("long-enough"), std::string::npos) << "a password in the log";
}

TEST_F(HttpFrontTest, AChinesePasswordIsKeptAsTheClientSendsIt) {
  StartWith({});
  httplib::Params member = Member("chinese");
  member.erase("password");
  member.erase("password2");
  member.emplace("password", "密碼很長很長很長");
  member.emplace("password2", "密碼很長很長很長");
  auto res = Post(GetForm(), member);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The client sends Big5 bytes: those must sign in, the UTF-8 ones are not what it sends.
  EXPECT_TRUE(
      SignsIn("chinese", "\xb1\x4b\xbd\x58\xab\xdc\xaa\xf8\xab\xdc\xaa\xf8\xab\xdc\xaa\xf8"));

  httplib::Params emoji = Member("emoji");
  emoji.erase("password");
  emoji.erase("password2");
  emoji.emplace("password", "password😀");
  emoji.emplace("password2", "password😀");
  auto refused = Post(GetForm(), emoji);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_NE(refused->body.find("Big5"), std::string::npos);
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
  const Case cases[] = {
      {"no token, no cookie", {}},
      {"no cookie", {good.token, ""}},
      {"no token", {"", good.cookie}},
      {"a made-up token", {"1.00112233445566778899aabbccddeeff.00", good.cookie}},
      {"another form's token", {other.token, good.cookie}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string code = "forged" + std::to_string(++n);
    auto res = Post(c.form, Member(code));
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 400) << c.name;
    EXPECT_FALSE(SignsIn(code, "long-enough")) << c.name;
  }
}

TEST_F(HttpFrontTest, OneAddressSignsUpFiveTimesAnHourAndBodiesAreBounded) {
  StartWith({});
  for (int i = 0; i < 5; ++i) {
    auto res = Post(GetForm(), Member("member" + std::to_string(i)));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << i;
  }
  auto sixth = Post(GetForm(), Member("member5"));
  ASSERT_TRUE(sixth);
  EXPECT_EQ(sixth->status, 429);
  EXPECT_FALSE(SignsIn("member5", "long-enough"));

  httplib::Params big = Member("bigbody");
  big.emplace("padding", std::string(64 * 1024, 'x'));
  auto res = Post(GetForm(), big);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
}

TEST_F(HttpFrontTest, DownloadsComeWholeAndNothingOutsideTheFolderIsReachable) {
  std::string release(200'000, '\0');
  for (std::size_t i = 0; i < release.size(); ++i) release[i] = static_cast<char>(i * 7);
  std::ofstream(downloads + "/Natterly2_0.EXE", std::ios::binary) << release;
  std::ofstream(downloads + "/Natterly2_0.EXE.minisig") << "untrusted comment: x\nRWQ=\n";
  std::ofstream(server.folder() + "/outside.txt") << "secret";
  fs::create_symlink(server.folder() + "/outside.txt", downloads + "/link-out");
  fs::create_symlink(downloads + "/Natterly2_0.EXE", downloads + "/link-in");
  fs::create_directories(downloads + "/sub");
  StartWith({"--downloads", downloads});

  auto exe = Client().Get("/natterly/Natterly2_0.EXE");
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->status, 200);
  EXPECT_TRUE(exe->body == release) << "the release changed on its way";
  EXPECT_EQ(exe->get_header_value("Content-Length"), std::to_string(release.size()));
  EXPECT_EQ(exe->get_header_value("Content-Type"), "application/octet-stream");
  auto sig = Client().Get("/natterly/Natterly2_0.EXE.minisig");
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->status, 200);
  EXPECT_EQ(sig->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  auto linkIn = Client().Get("/natterly/link-in");
  ASSERT_TRUE(linkIn);
  EXPECT_EQ(linkIn->status, 200) << "a link that stays inside the folder is fine";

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
    std::string body;
    const int status = RawGet(target, &body);
    EXPECT_TRUE(status == 400 || status == 404) << target << " gave " << status;
    EXPECT_EQ(body.find("secret"), std::string::npos) << target;
    EXPECT_EQ(body.find("SQLite format"), std::string::npos) << target;
  }
}

TEST_F(HttpFrontTest, ClosedSignUpSaysSoAndAddsNobody) {
  StartWith({"--signup", "off"});
  auto page = Client().Get("/signup.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body.find("name=\"password\""), std::string::npos) << "no form when closed";
  auto res = Post({}, Member("latecomer"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_FALSE(SignsIn("latecomer", "long-enough"));
}

TEST_F(HttpFrontTest, WithoutAnHttpPortNothingServesTheWeb) {
  server.Start();
  EXPECT_EQ(server.log().find("HTTP"), std::string::npos) << server.log();
  const auto out = server.Run({"serve", "--port", "0", "--signup", "off"});
  EXPECT_NE(out.exitCode, 0);
  EXPECT_NE(out.output.find("need --http-port"), std::string::npos) << out.output;
}

}  // namespace

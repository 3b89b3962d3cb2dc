// Throttling failed logins, and passwords checked at today's cost with old hashes renewed.
#include <gtest/gtest.h>
#include <sodium.h>

#include "server/chat/login_throttle.h"
#include "server/chat/password.h"

namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

TEST(LoginThrottle, WaitsBeginAfterTheLimitAndDoubleUpToTheLongest) {
  LoginThrottle t({.after = 3, .longest = 8s});
  const Clock::time_point t0{};
  // Failure n of the code "alice" from one address, and the wait it starts.
  const std::chrono::seconds expected[] = {0s, 0s, 1s, 2s, 4s, 8s, 8s};
  Clock::time_point now = t0;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(t.Failed("10.0.0.1", "alice", now), expected[i]) << "failure " << i + 1;
    now += 100s;  // past every wait, so only the count matters
  }
  // A wait runs for the address and, with any case, for the code.
  now = t0 + 1000s;
  EXPECT_EQ(t.Failed("10.0.0.1", "alice", now), 8s);
  EXPECT_EQ(t.WaitBefore("10.0.0.1", "bob", now + 3s), 5s);
  EXPECT_EQ(t.WaitBefore("10.0.0.9", "ALICE", now + 3s), 5s);
  EXPECT_EQ(t.WaitBefore("10.0.0.9", "bob", now + 3s), 0s);
  EXPECT_EQ(t.WaitBefore("10.0.0.1", "alice", now + 8s), 0s);
}

TEST(LoginThrottle, AGoodLoginClearsItsCodeButNotTheAddressAndOldFailuresAreForgotten) {
  LoginThrottle t({.after = 2, .longest = 60s, .forget = 15min});
  const Clock::time_point t0{};
  t.Failed("10.0.0.1", "alice", t0);
  EXPECT_EQ(t.Failed("10.0.0.1", "alice", t0), 1s);
  t.Succeeded("Alice");
  EXPECT_EQ(t.WaitBefore("10.0.0.2", "alice", t0), 0s);
  EXPECT_EQ(t.WaitBefore("10.0.0.1", "carol", t0), 1s);  // the address still waits
  // Long after, the count starts again.
  EXPECT_EQ(t.Failed("10.0.0.1", "dave", t0 + 20min), 0s);
}

TEST(LoginThrottle, AFloodOfCodesKeepsTheRecordsBounded) {
  LoginThrottle t({.after = 5, .longest = 60s, .forget = 15min, .mostRecords = 1000});
  const Clock::time_point t0{};
  for (int i = 0; i < 20'000; ++i) t.Failed("10.0.0.1", "code" + std::to_string(i), t0);
  EXPECT_LE(t.records(), 1001u);  // the codes and the one address
  EXPECT_GT(t.WaitBefore("10.0.0.1", "anyone", t0), 0s) << "the guessing address still waits";
}

TEST(Passwords, OldHashesVerifyAndAreRenewedOnlyWhenGood) {
  ASSERT_TRUE(InitPasswords());
  char old[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(old, "secret", 6, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  const PasswordVerdict good = CheckPassword(old, "secret");
  EXPECT_TRUE(good.good);
  ASSERT_FALSE(good.newHash.empty());
  EXPECT_TRUE(VerifyPassword(good.newHash, "secret"));
  EXPECT_EQ(crypto_pwhash_str_needs_rehash(good.newHash.c_str(), kPasswordPasses, kPasswordMemory),
            0);

  const PasswordVerdict wrong = CheckPassword(old, "guess");
  EXPECT_FALSE(wrong.good);
  EXPECT_TRUE(wrong.newHash.empty());

  // Today's hashes and the load tests' minimal ones stay as they are.
  EXPECT_TRUE(CheckPassword(HashPassword("secret"), "secret").newHash.empty());
  const PasswordVerdict minimal = CheckPassword(HashPassword("pw", HashCost::Minimal), "pw");
  EXPECT_TRUE(minimal.good);
  EXPECT_TRUE(minimal.newHash.empty());

  // No such member: refused, as for a wrong password.
  EXPECT_FALSE(CheckPassword("", "secret").good);
}

}  // namespace

#pragma once
// A member signed in on another server of the community, as that server announced it: the
// rooms list such members beside their own.

#include <string>

struct PresentMember {
  long long memberId = 0;
  std::string code;
  std::string name;
  long long roomId = 0;  // 0: the lobby
  long long score = 0;
  std::string address;
  long long signedInAt = 0;
  bool operator==(const PresentMember&) const = default;
};

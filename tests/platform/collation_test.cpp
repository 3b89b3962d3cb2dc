// The whole-list arrangement keeps the order of the pairwise collation, equal names included.
#include "platform/collation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/big5.h"

namespace {

// Each name is converted to Big5 first; the list holds a repeated 王小明, Bob and bob in two cases,
// and an empty name, so ties and case both come into play.
TEST(Collation, ArrangingAWholeListGivesThePairwiseOrder) {
  std::vector<std::string> names;
  for (const char* n :
       {"陳大文", "王小明", "amy", "Bob", "王小明", "林雅婷", "bob", "Zed", "", "李志明"})
    names.push_back(Utf8ToBig5(n));
  std::vector<const std::string*> captions;
  for (const std::string& n : names) captions.push_back(&n);

  // LocaleArrange() yields a callable that returns the indices of the captions in their arranged
  // order.
  const std::vector<std::size_t> arranged = LocaleArrange()(captions);
  std::vector<std::size_t> compared(names.size());
  for (std::size_t i = 0; i < compared.size(); ++i) compared[i] = i;
  const auto before = LocaleOrder();
  // A stable sort keeps equal names in input order, so the two 王小明 entries must come out as index
  // 1 before index 4 in the arrangement too.
  std::stable_sort(compared.begin(), compared.end(),
                   [&](std::size_t a, std::size_t b) { return before(names[a], names[b]); });
  EXPECT_EQ(arranged, compared);
  EXPECT_EQ(names[arranged.front()], "");
}

}  // namespace

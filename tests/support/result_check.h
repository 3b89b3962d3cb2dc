#pragma once
// A server Result in a test's assertion: `ASSERT_TRUE(Ok(store.AddMember(m)));` fails showing
// what failed.

#include <gtest/gtest.h>

#include "server/base/result.h"

template <typename T>
::testing::AssertionResult Ok(const Result<T>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error();
}

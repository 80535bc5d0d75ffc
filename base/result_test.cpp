// SPDX-License-Identifier: MIT
#include "base/result.h"

#include <gtest/gtest.h>

namespace yarnspin {
namespace {

TEST(Result, ACallWithNoValueIsTrueWhenItSucceededAndRaisesOnlyItsFailure) {
  Result<void> done;
  EXPECT_TRUE(done);
  EXPECT_NO_THROW(done.orThrow());

  Result<void> failed = RunError(ErrorCode::DiskFull, {"story.dat", "", "", 0});
  EXPECT_FALSE(failed);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.failure().code(), ErrorCode::DiskFull);
  try {
    failed.orThrow();
    ADD_FAILURE() << "the failure was not raised";
  } catch (const RunError& raised) {
    EXPECT_EQ(raised.code(), ErrorCode::DiskFull);
    EXPECT_EQ(raised.detail().label, "story.dat");
  }
}

}  // namespace
}  // namespace yarnspin

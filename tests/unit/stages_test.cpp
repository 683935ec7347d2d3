#include <gtest/gtest.h>
#include "standin/standin_runtime.h"
TEST(Standin, Placeholder2) { EXPECT_EQ(standinLiveAllocations(), 0); }

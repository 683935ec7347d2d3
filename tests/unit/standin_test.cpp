#include <gtest/gtest.h>
#include "standin/standin_runtime.h"
TEST(Standin, Placeholder) { EXPECT_EQ(standinLiveAllocations(), 0); }

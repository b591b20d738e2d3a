#include <gtest/gtest.h>

#include "util.h"

TEST(Util, DecimalClamps) { EXPECT_EQ(util_decimal("99999999999999999999"), INT64_MAX); }

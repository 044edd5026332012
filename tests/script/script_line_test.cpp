/*
 * Checks that the key OPZIONE yields row code 2.
 */
#include "script/script_line.h"

#include <gtest/gtest.h>

TEST(ScriptLine, Placeholder) { EXPECT_EQ(RowCodeOfKey("OPZIONE"), "2"); }

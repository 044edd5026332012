#include "system/wildcard.h"

#include <gtest/gtest.h>

TEST(Wildcard, MatchesAsWindowsDoes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    for (const Case& c : std::vector<Case>{
             {"*.*", "README", true},  // no dot at all
             {"*.*", "a.b.c", true},
             {"*.*", ".profile", true},  // hidden files are files like any other
             {"*", "x", true},
             {"*.TXT", "report.txt", true},  // case of a-z ignored
             {"*.TXT", "report.txt.bak", false},
             {"?.DBF", "a.dbf", true},
             {"?.DBF", "ab.dbf", false},
             {"A*B*C", "aXXbYYc", true},
             {"A*B*C", "aXXbYY", false},
             {"PERCHÉ", "perché", false},  // only a-z fold
             {"*.ZIP", "", false},
         })
        EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

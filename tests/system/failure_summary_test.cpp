#include "system/failure_summary.h"

#include <gtest/gtest.h>

using platform::ShortenedPath;

TEST(FailureSummary, ShortenedPathTable) {
    struct Case {
        std::string path;
        size_t limit;
        std::string shown;
    };
    const Case cases[] = {
        {"C:\\A\\B\\C.TXT", 100, "C:\\A\\B\\C.TXT"},  // fits: unchanged
        {"C:\\AAAA\\BBBB\\CCCC\\DDDD\\NAME.TXT", 25, "C:\\AAAA\\...\\DDDD\\NAME.TXT"},
        {"C:\\AAAA\\BBBB\\CCCC\\DDDD\\NAME.TXT", 24, "C:\\...\\DDDD\\NAME.TXT"},
        {"C:\\AAAA\\BBBB\\CCCC\\DDDD\\NAME.TXT", 19, "C:\\...\\NAME.TXT"},
        // The file name stays whole even when it alone passes the limit.
        {"C:\\AAAA\\BBBB\\" + std::string(40, 'N'), 20, "C:\\...\\" + std::string(40, 'N')},
        // Member names use "/" and keep it.
        {"dati/uno/due/tre/quattro/file.txt", 25, "dati/.../quattro/file.txt"},
        // Nothing to drop: a name directly under its first component.
        {"C:\\" + std::string(150, 'N'), 20, "C:\\" + std::string(150, 'N')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShortenedPath(c.path, c.limit), c.shown) << c.path;
        EXPECT_TRUE(ShortenedPath(c.path, c.limit).size() <= std::max(c.limit, c.shown.size()));
    }
}

TEST(FailureSummary, OnePluralRule) {
    EXPECT_EQ(platform::MoreErrorsText(1), "... e un altro errore");
    EXPECT_EQ(platform::MoreErrorsText(2), "... e altri 2 errori");
    EXPECT_EQ(platform::MoreErrorsText(17), "... e altri 17 errori");
}

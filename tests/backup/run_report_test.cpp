// The closing message of a run, from the failures it collected.
#include "backup/run_report.h"

#include <gtest/gtest.h>

namespace {

std::vector<BackupFailure> Failures(int n) {
    std::vector<BackupFailure> out;
    for (int i = 1; i <= n; ++i) out.push_back({i, "COMPRIMI IN", "C:\\A" + std::to_string(i) + ".ZIP", "guasto"});
    return out;
}

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }

TEST(RunReport, CompletionMessageTable) {
    EXPECT_EQ(CompletionMessage({}), "Compressione dati Completata");
    EXPECT_EQ(CompletionMessage(Failures(1)),
              "Compressione dati completata con errori:\nriga 1, COMPRIMI IN = C:\\A1.ZIP: guasto");
    struct Case {
        int failures;
        size_t lines;
        const char* tail;
    };
    const Case cases[] = {
        {20, 21, "riga 20, COMPRIMI IN = C:\\A20.ZIP: guasto"},
        {21, 22, "... e un altro errore"},
        {25, 22, "... e altri 5 errori"},
    };
    for (const Case& c : cases) {
        const std::string m = CompletionMessage(Failures(c.failures));
        EXPECT_EQ(Lines(m), c.lines) << m;
        EXPECT_TRUE(m.ends_with(c.tail)) << m;
    }
    EXPECT_EQ(InterruptionFailuresMessage({}), "");
    EXPECT_TRUE(InterruptionFailuresMessage(Failures(2)).starts_with("Compressione dati interrotta"));
}

TEST(RunReport, OneLinePerFailure) {
    BackupFailure f{7, "COMPRIMI IN", "C:\\X.ZIP", "Archivio C:\\X.ZIP: 2 file non aggiunti:\nC:\\A (x)\r\nC:\\B (y)"};
    EXPECT_EQ(FailureLine(f), "riga 7, COMPRIMI IN = C:\\X.ZIP: Archivio C:\\X.ZIP: 2 file non aggiunti:; C:\\A (x); C:\\B (y)");
    // A long reason is cut, never inside a UTF-8 sequence.
    f.Reason = std::string(kMaxReasonLength - 1, 'a') + "\xC3\xA0" + std::string(100, 'b');
    f.Value = "C:\\" + std::string(3000, 'V');
    const std::string line = FailureLine(f);
    EXPECT_TRUE(line.ends_with(std::string(kMaxReasonLength - 1, 'a') + " ...")) << line;
    EXPECT_LT(line.size(), kMaxValueLength + kMaxReasonLength + 40);
}

}  // namespace

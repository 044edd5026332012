// The closing message of a run, from the failures it collected.
#include "backup/run_report.h"

#include <gtest/gtest.h>

namespace {

std::vector<BackupFailure> Failures(int n) {
    std::vector<BackupFailure> out;
    for (int i = 1; i <= n; ++i) out.push_back({i, "COMPRIMI IN", "C:\\A" + std::to_string(i) + ".ZIP", "guasto", {}});
    return out;
}

size_t Lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }

TEST(RunReport, CompletionMessageTable) {
    EXPECT_EQ(CompletionMessage({}).text, "Compressione dati Completata");
    EXPECT_EQ(CompletionMessage({}).details, "");
    EXPECT_EQ(CompletionMessage(Failures(1)).text,
              "Compressione dati completata con errori:\nriga 1, COMPRIMI IN = C:\\A1.ZIP: guasto");
    struct Case {
        int failures;
        size_t lines;
        const char* tail;
    };
    const Case cases[] = {
        {20, 21, "riga 20, COMPRIMI IN = C:\\A20.ZIP: guasto"},
        {21, 22, "\n... e un altro errore"},
        {25, 22, "\n... e altri 5 errori"},
    };
    for (const Case& c : cases) {
        const platform::SummaryBox m = CompletionMessage(Failures(c.failures));
        EXPECT_EQ(Lines(m.text), c.lines) << m.text;
        EXPECT_TRUE(m.text.ends_with(c.tail)) << m.text;
        // The details list every failure, the ones past the 20th included.
        EXPECT_EQ(Lines(m.details), static_cast<size_t>(c.failures)) << m.details;
        EXPECT_TRUE(m.details.ends_with("riga " + std::to_string(c.failures) + ", COMPRIMI IN = C:\\A" +
                                        std::to_string(c.failures) + ".ZIP: guasto"));
    }
    EXPECT_EQ(InterruptionFailuresMessage({}).text, "");
    EXPECT_TRUE(InterruptionFailuresMessage(Failures(2)).text.starts_with("Compressione dati interrotta"));
}

// Notes (rows carried out in a way worth knowing) follow the failures under
// either heading, and never turn a completed run into one with errors.
TEST(RunReport, NotesFollowUnderEitherHeading) {
    const std::vector<BackupFailure> notes = {{3, "COPIA FILE COMPRESSO IN", "D:\\COPIE", "sostituita sul posto", {}}};
    struct Case {
        std::vector<BackupFailure> failures;
        const char* text;
    };
    const Case cases[] = {
        {{}, "Compressione dati Completata\nriga 3, COPIA FILE COMPRESSO IN = D:\\COPIE: sostituita sul posto"},
        {Failures(1),
         "Compressione dati completata con errori:\nriga 1, COMPRIMI IN = C:\\A1.ZIP: guasto\n"
         "riga 3, COPIA FILE COMPRESSO IN = D:\\COPIE: sostituita sul posto"},
    };
    for (const Case& c : cases) {
        const platform::SummaryBox m = CompletionMessage(c.failures, notes);
        EXPECT_EQ(m.text, c.text);
        EXPECT_TRUE(m.details.ends_with("riga 3, COPIA FILE COMPRESSO IN = D:\\COPIE: sostituita sul posto"));
    }
}

// Row, instruction, item and cause, each once, whatever the reason repeats.
TEST(RunReport, EachPartOfALineOnce) {
    struct Case {
        BackupFailure failure;
        const char* line;
    };
    const Case cases[] = {
        {{3, "COMPRIMI IN", "C:\\B\\A.ZIP", "Impossibile scrivere l'archivio C:\\B\\A.ZIP: disco pieno", {}},
         "riga 3, COMPRIMI IN = C:\\B\\A.ZIP: Impossibile scrivere l'archivio: disco pieno"},
        {{3, "COMPRIMI IN", "C:\\B\\A.ZIP", "C:\\B\\A.ZIP: file inesistente", {}},
         "riga 3, COMPRIMI IN = C:\\B\\A.ZIP: file inesistente"},
        // A longer path that starts like the value is another path: it stays.
        {{3, "COMPRIMI IN", "C:\\B\\A.ZIP", "copia in C:\\B\\A.ZIP2: disco pieno", {}},
         "riga 3, COMPRIMI IN = C:\\B\\A.ZIP: copia in C:\\B\\A.ZIP2: disco pieno"},
        {{4, "COMPRIMI IN", "C:\\B\\A.ZIP", "accesso negato", "C:\\DATI\\X.DBF"},
         "riga 4, COMPRIMI IN = C:\\B\\A.ZIP, C:\\DATI\\X.DBF: accesso negato"},
        {{5, "CREA CARTELLA DATA IN", "D:\\A", "prima\r\nseconda", {}},
         "riga 5, CREA CARTELLA DATA IN = D:\\A: prima; seconda"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureLine(c.failure), c.line);
        EXPECT_EQ(FailureLine(c.failure, true), c.line);
    }
}

TEST(RunReport, ALongItemKeepsItsFileNameInTheBoxAndIsWholeInTheDetails) {
    std::string dir = "C:";
    while (dir.size() < 200) dir += "\\CARTELLA" + std::to_string(dir.size());
    BackupFailure f{2, "COMPRIMI IN", "D:\\ARCHIVIO\\DATI.ZIP", "accesso negato", dir + "\\segreto.dbf"};
    const std::string shown = FailureLine(f);
    EXPECT_TRUE(shown.ends_with("\\segreto.dbf: accesso negato")) << shown;
    EXPECT_TRUE(shown.starts_with("riga 2, COMPRIMI IN = D:\\ARCHIVIO\\DATI.ZIP, C:\\")) << shown;
    EXPECT_NE(shown.find("\\...\\"), std::string::npos) << shown;
    EXPECT_LE(shown.size(), 60 + platform::kShownPathLength) << shown;
    EXPECT_EQ(FailureLine(f, true),
              "riga 2, COMPRIMI IN = D:\\ARCHIVIO\\DATI.ZIP, " + dir + "\\segreto.dbf: accesso negato");

    // A long reason is cut in the box, never inside a UTF-8 sequence; the details keep it.
    f.Item.clear();
    f.Reason = std::string(kMaxReasonLength - 1, 'a') + "\xC3\xA0" + std::string(100, 'b');
    EXPECT_TRUE(FailureLine(f).ends_with(std::string(kMaxReasonLength - 1, 'a') + " ...")) << FailureLine(f);
    EXPECT_TRUE(FailureLine(f, true).ends_with(std::string(100, 'b')));
}

}  // namespace

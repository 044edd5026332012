// The closing message of a run, from the failures it collected.
#include "backup/run_report.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <cerrno>

#include "backup/backup_rows.h"
#include "engine/media_texts.h"
#include "system/error_causes.h"
#include "system/errors.h"

namespace {

// Rows count from 1 and each has a path of its own, so Failures(2) holds C:\A1.ZIP and C:\A2.ZIP.
// The last field, the item, stays empty.
std::vector<BackupFailure> Failures(int n) {
    std::vector<BackupFailure> out;
    for (int i = 1; i <= n; ++i) out.push_back({i, "COMPRIMI IN", "C:\\A" + std::to_string(i) + ".ZIP", "guasto", {}});
    return out;
}

// Counts line breaks plus one, so an unfinished last line counts and an empty text is one line.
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
    // The box lists at most 20 failures under its heading: 20 give 21 lines. With 21 there is one
    // more line for the rest, in the singular, and 25 leave 25 - 20 = 5 in the plural.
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
    // With no failures an interruption has nothing to add and its text is empty, whereas a
    // completed run still gets its message.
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

// Row, instruction, item and cause, the value not repeated at the cause's start.
TEST(RunReport, EachPartOfALineOnce) {
    struct Case {
        BackupFailure failure;
        const char* line;
    };
    const Case cases[] = {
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

// Every cause a run gives, as its producer words it, for the row it concerns:
// the value goes only from the start of a cause, never from inside it, where
// it names what the cause is about.
TEST(RunReport, EveryCauseOfARunKeepsItsWords) {
    const std::string zip = "C:\\B\\A.ZIP";
    const std::string copies = "D:\\COPIE";
    const std::string dated = "D:\\STORICO";
    const std::string note = "C:\\DATI\\NOTE.TXT";
    struct Case {
        const char* key;
        std::string value;
        std::string reason;
        std::string item;
    };
    const std::string question = engine::InsertDiskPrompt(zip, 2, "");
    const std::vector<Case> cases = {
        // The rows' own checks.
        {"DIRECTORY ORIGINE", "C:\\DATI", "origine più lunga di 2047 caratteri", {}},
        {"COMPRIMI IN", "A.ZIP", "percorso dell'archivio senza cartella o senza nome", {}},
        {"COMPRIMI IN", zip, "percorso dell'archivio più lungo di 2047 caratteri", {}},
        {"COMPRIMI IN", zip, "nessuna origine valida da comprimere", {}},
        {"COMPRIMI IN", zip, "nessun file aggiunto, archivio non scritto", {}},
        {"COPIA FILE COMPRESSO IN", "", "cartella di destinazione vuota", {}},
        {"COPIA FILE COMPRESSO IN", copies, "archivio incompleto, non copiato", {}},
        {"COPIA FILE COMPRESSO IN", copies, "archivio non creato", {}},
        {"COPIA FILE COMPRESSO IN", copies, "archivio su più dischi: copia non eseguita", {}},
        {"COPIA FILE IN CARTELLA DATA", note, "File non trovato", {}},
        // The zip component's texts: they name the archive inside.
        {"COMPRIMI IN", zip, "Impossibile scrivere l'archivio " + zip + ": " + platform::ErrorCause(ENOSPC), {}},
        {"COMPRIMI IN", zip, "Impossibile scrivere l'archivio " + zip + ": cartella non trovata", {}},
        {"COMPRIMI IN", zip, "Impossibile scrivere l'archivio " + zip + ": esiste una cartella con quel nome", {}},
        {"COMPRIMI IN",
         zip,
         "Impossibile scrivere l'archivio " + zip + ": l'archivio scritto non supera la verifica (X.TXT)",
         {}},
        {"COMPRIMI IN",
         zip,
         "Impossibile aggiornare l'archivio " + zip + ": archivio danneggiato (directory centrale non trovata)",
         {}},
        {"COMPRIMI IN", zip, "Impossibile aggiornare l'archivio " + zip + ": " + engine::IncompleteSetKeptText(), {}},
        {"COMPRIMI IN",
         zip,
         "Nessun file da aggiungere all'archivio " + zip + ": nessun file corrisponde a C:\\DATI\\*.*",
         {}},
        {"COMPRIMI IN", zip, "Compressione dell'archivio " + zip + " interrotta", {}},
        {"COMPRIMI IN", zip, "Archivio " + zip + ": compressione già in corso", {}},
        {"COMPRIMI MULTIDISCO IN",
         "A:\\A.ZIP",
         "Impossibile scrivere l'archivio A:\\A.ZIP: A:\\A.Z01: disco pieno",
         {}},
        {"COMPRIMI MULTIDISCO IN",
         "A:\\A.ZIP",
         OperatorNeededReason(question,
                              "Impossibile scrivere l'archivio A:\\A.ZIP: salvataggio su più dischi "
                              "annullato, disco 2 non inserito"),
         {}},
        // Files left out of the archive, or taken again into it: the item is the file.
        {"COMPRIMI IN", zip, platform::ErrorCause(EACCES), "C:\\DATI\\X.DBF"},
        {"COMPRIMI IN", zip, "cartella non leggibile: " + platform::ErrorCause(EACCES), "C:\\DATI\\SOTTO"},
        {"COMPRIMI IN", zip, "membro danneggiato nell'archivio precedente, ripreso dal file", "C:\\DATI\\X.DBF"},
        // Copies: the archive's copy names its destination, a date folder's copy its source, the row's value.
        {"COPIA FILE COMPRESSO IN", copies, "copia in D:\\COPIE\\A.ZIP: " + platform::ErrorCause(ENOSPC), {}},
        {"COPIA FILE COMPRESSO IN", copies, "destinazione D:\\COPIE\\A.ZIP: " + platform::ErrorCause(EISDIR), {}},
        {"COPIA FILE COMPRESSO IN", copies, "destinazione su un'unità non disponibile: D:\\COPIE\\A.ZIP", {}},
        {"COPIA FILE COMPRESSO IN", copies, "origine " + zip + ": " + platform::ErrorCause(EACCES), {}},
        {"COPIA FILE COMPRESSO IN", copies, "origine e destinazione sono lo stesso file: D:\\COPIE\\A.ZIP", {}},
        {"COPIA FILE IN CARTELLA DATA", note, "origine " + note + ": " + platform::ErrorCause(EACCES), {}},
        {"COPIA FILE IN CARTELLA DATA", note, "origine " + note + ": non è un file ordinario", {}},
        {"COPIA FILE IN CARTELLA DATA", note, "origine su un'unità non disponibile: " + note, {}},
        {"COPIA FILE IN CARTELLA DATA", note, "copia in D:\\STORICO\\20270104\\NOTE.TXT: disco pieno", {}},
        // Date folders: the directory that could not be entered, the folder that could not be made.
        {"CREA CARTELLA DATA IN", dated, platform::EInOutError(ENOENT, dated).what(), {}},
        {"CREA CARTELLA DATA IN",
         dated,
         "cartella 20270104_4 non creata in " + dated + ": " + platform::ErrorCause(EEXIST),
         {}},
        // The runner's read-back.
        {"COMPRIMI IN", zip, "verifica: archivio " + zip + ", X.TXT: CRC errato", {}},
        {"COMPRIMI IN", zip, "verifica: archivio " + zip + " illeggibile: file troncato", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const BackupFailure f{7, c.key, c.value, c.reason, c.item};
        const std::string head = std::string("riga 7, ") + c.key + " = " + c.value;
        EXPECT_EQ(FailureLine(f, true), head + (c.item.empty() ? "" : ", " + c.item) + ": " + c.reason);
        EXPECT_EQ(FailureLine(f), FailureLine(f, true));
    }
    // A cause that begins with the value names it once, in the row.
    const BackupFailure begins{3, "COMPRIMI MULTIDISCO IN", "A:\\A.ZIP", "A:\\A.ZIP: unità A:\\ non pronta", {}};
    EXPECT_EQ(FailureLine(begins), "riga 3, COMPRIMI MULTIDISCO IN = A:\\A.ZIP: unità A:\\ non pronta");
}

// Several failures of one row name the row once, then each item with its
// cause; a row with one failure keeps its single line. The details keep one
// whole line per failure.
TEST(RunReport, FailuresOfOneRowNameTheRowOnce) {
    const std::string zip = "C:\\B\\A.ZIP";
    const std::vector<BackupFailure> failures = {
        {2, "COMPRIMI IN", "C:\\B\\PRIMO.ZIP", "C:\\B\\PRIMO.ZIP: file inesistente", {}},
        {3, "COMPRIMI IN", zip, "accesso negato", "C:\\DATI\\X.DBF"},
        {3, "COMPRIMI IN", zip, "troppi collegamenti simbolici", "C:\\DATI\\CICLO"},
        {3, "COMPRIMI IN", zip, "nessun file aggiunto, archivio non scritto", {}},
        {4, "COPIA FILE COMPRESSO IN", "D:\\COPIE", "archivio non creato", {}},
    };
    const platform::SummaryBox box = CompletionMessage(failures);
    EXPECT_EQ(box.text,
              "Compressione dati completata con errori:\n"
              "riga 2, COMPRIMI IN = C:\\B\\PRIMO.ZIP: file inesistente\n"
              "riga 3, COMPRIMI IN = C:\\B\\A.ZIP:\n"
              "    C:\\DATI\\X.DBF: accesso negato\n"
              "    C:\\DATI\\CICLO: troppi collegamenti simbolici\n"
              "    nessun file aggiunto, archivio non scritto\n"
              "riga 4, COPIA FILE COMPRESSO IN = D:\\COPIE: archivio non creato");
    EXPECT_EQ(box.details,
              "riga 2, COMPRIMI IN = C:\\B\\PRIMO.ZIP: file inesistente\n"
              "riga 3, COMPRIMI IN = C:\\B\\A.ZIP, C:\\DATI\\X.DBF: accesso negato\n"
              "riga 3, COMPRIMI IN = C:\\B\\A.ZIP, C:\\DATI\\CICLO: troppi collegamenti simbolici\n"
              "riga 3, COMPRIMI IN = C:\\B\\A.ZIP: nessun file aggiunto, archivio non scritto\n"
              "riga 4, COPIA FILE COMPRESSO IN = D:\\COPIE: archivio non creato");
    EXPECT_EQ(InterruptionFailuresMessage(failures).text,
              "Compressione dati interrotta, errori precedenti:" + box.text.substr(box.text.find('\n')));

    // Thirty files of one archive under a long directory: the row once, the
    // first twenty files shortened, how many more, and all thirty whole in the details.
    std::string dir = "C:\\HOME\\UFFICIO";
    while (dir.size() < 120) dir += "\\ARCHIVIO CLIENTI " + std::to_string(dir.size());
    std::vector<BackupFailure> thirty;
    for (int i = 1; i <= 30; ++i)
        thirty.push_back({5, "COMPRIMI IN", zip, "accesso negato", dir + "\\FILE " + std::to_string(i) + ".DBF"});
    const platform::SummaryBox many = CompletionMessage(thirty);
    const QStringList lines = QString::fromStdString(many.text).split('\n');
    ASSERT_EQ(lines.size(), 23) << many.text;
    EXPECT_EQ(lines[1], "riga 5, COMPRIMI IN = C:\\B\\A.ZIP:");
    for (int i = 2; i <= 21; ++i) {
        const std::string line = lines[i].toStdString();
        EXPECT_TRUE(line.starts_with("    C:\\HOME\\")) << line;
        EXPECT_TRUE(line.ends_with("\\FILE " + std::to_string(i - 1) + ".DBF: accesso negato")) << line;
        EXPECT_NE(line.find("\\...\\"), std::string::npos) << line;
        EXPECT_LE(line.size(), 4 + platform::kShownPathLength + 16) << line;
    }
    EXPECT_EQ(lines[22], "... e altri 10 errori");
    EXPECT_EQ(many.text.find(zip), many.text.rfind(zip)) << "the archive is named once";
    EXPECT_EQ(Lines(many.details), 30u);
    EXPECT_TRUE(many.details.ends_with("riga 5, COMPRIMI IN = C:\\B\\A.ZIP, " + dir + "\\FILE 30.DBF: accesso negato"));
}

TEST(RunReport, ALongItemKeepsItsFileNameInTheBoxAndIsWholeInTheDetails) {
    std::string dir = "C:";
    while (dir.size() < 200) dir += "\\CARTELLA" + std::to_string(dir.size());
    BackupFailure f{2, "COMPRIMI IN", "D:\\ARCHIVIO\\DATI.ZIP", "accesso negato", dir + "\\segreto.dbf"};
    const std::string shown = FailureLine(f);
    EXPECT_TRUE(shown.ends_with("\\segreto.dbf: accesso negato")) << shown;
    EXPECT_TRUE(shown.starts_with("riga 2, COMPRIMI IN = D:\\ARCHIVIO\\DATI.ZIP, C:\\")) << shown;
    EXPECT_NE(shown.find("\\...\\"), std::string::npos) << shown;
    // The text around the item is exactly 60 characters: 44 up to the comma and space after the
    // value, then 16 for the colon, space and reason. The shortened item has to fit in the rest.
    EXPECT_LE(shown.size(), 60 + platform::kShownPathLength) << shown;
    EXPECT_EQ(FailureLine(f, true),
              "riga 2, COMPRIMI IN = D:\\ARCHIVIO\\DATI.ZIP, " + dir + "\\segreto.dbf: accesso negato");

    // A long reason is cut in the box, never inside a UTF-8 sequence; the details keep it.
    f.Item.clear();
    // The two-byte letter starts on the last byte the limit allows, so a plain cut would keep 0xC3
    // without its second byte. The whole letter is dropped instead, leaving kMaxReasonLength - 1
    // letters before the dots.
    f.Reason = std::string(kMaxReasonLength - 1, 'a') + "\xC3\xA0" + std::string(100, 'b');
    EXPECT_TRUE(FailureLine(f).ends_with(std::string(kMaxReasonLength - 1, 'a') + " ...")) << FailureLine(f);
    EXPECT_TRUE(FailureLine(f, true).ends_with(std::string(100, 'b')));
}

}  // namespace

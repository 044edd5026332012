/*
 * Decides whether a script may run by walking its rows once, in order, and returning the first
 * broken rule. Each row's code selects the checks, and three flags carry what earlier rows have
 * established to the later rows that depend on it. The file system is reached only through the
 * caller's tests, so the same rules work with any implementation of them.
 */
#include "script/validation_rules.h"

#include <cstdio>

namespace {

// A byte below the space inside a value is invisible on the grid and in a
// log, yet makes a path no directory has: the rule then says it is there.
std::string ControlCharacterNote(const std::string& value) {
    // Read as unsigned, so that bytes from 0x80 up, as in accented letters, do not count as
    // negative and fall below 32. Only the first control character is reported: a tab gives code
    // 9.
    for (unsigned char c : value) {
        if (c >= 32) continue;
        char code[8];
        std::snprintf(code, sizeof code, "%u", static_cast<unsigned>(c));
        return std::string(" (il valore contiene il carattere di controllo di codice ") + code + ")";
    }
    return {};
}

}  // namespace

bool DirectoryTest(const std::string& value, const ValidationTests& tests) {
    std::string rest = value;
    // "C:\DATI\" is tested as "C:\DATI" and "C:\" as "C:", while a lone backslash leaves nothing
    // and fails without calling the test.
    if (!rest.empty() && rest.back() == '\\') rest.pop_back();
    return !rest.empty() && tests.DirectoryExists(rest);
}

bool DriveTest(const std::string& value, const ValidationTests& tests) {
    if (value.empty()) return true;
    // For "D:\ARCHIVI\A.ZIP" only "D:\" is probed, so the folder itself is not checked here.
    // substr accepts a value shorter than three characters.
    return tests.ProbeDrive(value.substr(0, 3));
}

std::optional<ValidationFailure> FirstRuleBroken(std::span<const ScriptRow> rows, const ValidationTests& tests) {
    bool sourceSeen = false;
    bool archiveSeen = false;
    bool dateFolderSeen = false;
    int number = 0;
    for (const ScriptRow& row : rows) {
        ++number;
        auto broken = [&](std::string rule) { return ValidationFailure{number, std::move(rule)}; };
        const std::string& code = row.code;
        const std::string& key = row.key;
        if (code == "0") return broken("istruzione non riconosciuta");
        // Paths reach the system as C strings: a NUL would cut the value, and
        // the run would write somewhere else than the row says.
        if (row.value.find('\0') != std::string::npos)
            return broken("il valore contiene un byte NUL (codice 0), che nessun percorso può contenere");
        if (code == "1") {
            if (key == "DIRECTORY ORIGINE" && !DirectoryTest(row.value, tests))
                return broken("la cartella di origine non esiste" + ControlCharacterNote(row.value));
            if (key == "FILE ORIGINE" && !tests.FileExists(row.value))
                return broken("nessun file corrisponde all'origine" + ControlCharacterNote(row.value));
            // Reached only when the row's own test has passed, so a source that does not exist
            // never satisfies the archive rows below it.
            sourceSeen = true;
        } else if (code == "3") {
            // The drive is probed before the order is checked: an archive row with both faults
            // reports the drive.
            if ((key == "COMPRIMI IN" || key == "COMPRIMI MULTIDISCO IN") && !DriveTest(row.value, tests))
                return broken("l'unità " + row.value.substr(0, 3) + " dell'archivio non esiste o non è pronta" +
                              ControlCharacterNote(row.value));
            if (!sourceSeen) return broken("nessuna riga DIRECTORY ORIGINE o FILE ORIGINE prima dell'archivio");
            archiveSeen = true;
        } else if (code == "4") {
            if (!archiveSeen) return broken("nessuna riga COMPRIMI IN o COMPRIMI MULTIDISCO IN prima della copia");
        } else if (code == "5") {
            if (key == "CREA CARTELLA DATA IN") {
                if (!DirectoryTest(row.value, tests))
                    return broken("la cartella in cui creare la cartella data non esiste" +
                                  ControlCharacterNote(row.value));
                // Set after the directory test, and enough by itself to make the script valid at
                // the end.
                dateFolderSeen = true;
            } else if (key == "COPIA FILE IN CARTELLA DATA") {
                if (!dateFolderSeen) return broken("nessuna riga CREA CARTELLA DATA IN prima della copia");
            }
        }
    }
    // Row 0 marks a fault of no single row: an empty script, or one with only source rows, ends
    // here. archiveSeen is set only after a source, so the pair also proves their order.
    if (!((sourceSeen && archiveSeen) || dateFolderSeen))
        return ValidationFailure{0,
                                 "lo script non ha né un archivio dopo un'origine né una riga CREA CARTELLA DATA IN"};
    return std::nullopt;
}

bool ScriptRowsValid(std::span<const ScriptRow> rows, const ValidationTests& tests) {
    return !FirstRuleBroken(rows, tests);
}

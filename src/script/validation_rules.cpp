/*
 * Decides whether a script may run by walking its rows once, remembering whether a source, an
 * archive and a date folder have appeared. DirectoryTest and DriveTest trim a row's value before
 * they call the tests supplied by the caller.
 */
#include "script/validation_rules.h"

bool DirectoryTest(const std::string& value, const ValidationTests& tests) {
    std::string rest = value;
    // "C:\DATI\" is tested as "C:\DATI", and a lone "\" becomes empty and fails.
    if (!rest.empty() && rest.back() == '\\') rest.pop_back();
    return !rest.empty() && tests.DirectoryExists(rest);
}

bool DriveTest(const std::string& value, const ValidationTests& tests) {
    if (value.empty()) return true;
    // "C:\COPIE\A.ZIP" is probed as "C:\"; a shorter value is probed whole.
    return tests.ProbeDrive(value.substr(0, 3));
}

bool ScriptRowsValid(std::span<const ScriptRow> rows, const ValidationTests& tests) {
    bool result = true;
    bool sourceSeen = false;
    bool archiveSeen = false;
    bool dateFolderSeen = false;
    for (const ScriptRow& row : rows) {
        if (!result) break;
        const std::string& code = row.code;
        const std::string& key = row.key;
        if (code == "0") {
            result = false;
        } else if (code == "1") {
            if (key == "DIRECTORY ORIGINE" && !DirectoryTest(row.value, tests)) result = false;
            if (key == "FILE ORIGINE" && !tests.FileExists(row.value)) result = false;
            sourceSeen = true;
        } else if (code == "3") {
            if ((key == "COMPRIMI IN" || key == "COMPRIMI MULTIDISCO IN") && !DriveTest(row.value, tests))
                result = false;
            // An archive row needs a source row before it, so a script that starts with "COMPRIMI
            // IN" fails here.
            if (sourceSeen)
                archiveSeen = true;
            else
                result = false;
        } else if (code == "4") {
            // Only the order is checked for a copy row; its destination is not tested.
            if (!archiveSeen) result = false;
        } else if (code == "5") {
            if (key == "CREA CARTELLA DATA IN") {
                if (!DirectoryTest(row.value, tests)) result = false;
                dateFolderSeen = true;
            } else if (key == "COPIA FILE IN CARTELLA DATA") {
                if (!dateFolderSeen) result = false;
            }
        }
    }
    // A source without an archive fails here, as does a script of options alone, while a single
    // valid "CREA CARTELLA DATA IN" row is enough.
    if (!((sourceSeen && archiveSeen) || dateFolderSeen)) result = false;
    return result;
}

#pragma once
// The backup groups of a loaded script, worked out from its rows alone: how
// many there are, which rows belong to group N, and whether those rows can
// be restored from. No widget here, so the rules can be tested as tables.
#include <string>

#include "script/script_line.h"
#include "system/drive_probe.h"

// First and last grid row of a group, both inclusive.
struct GroupRange {
    int first = 1;
    int last = 0;
    bool operator==(const GroupRange&) const = default;
};

// Groups complete at the first archive row after a source row; a second
// archive row after the same source row starts nothing.
int CountGroups(const SequenceRows& rows);

// The rows of group N: from its source row to the row before the next source
// row (or the last data row). For scripts whose group N has no later source
// row of its own (two source rows before one archive row, a trailing source
// row) the range follows the walk wherever it ends, and the check then fails.
GroupRange FindGroupRange(const SequenceRows& rows, int n);

// Checks the rows of a range: every source row's drive is probed (the walk
// never stops early, so every probe happens), no unrecognised row, an archive
// row only after a source row, a copy row only after an archive row, and at
// least one source row and one archive row. A source, archive or copy row
// that names no directory fails too: there would be nowhere to look or to
// restore into.
// `probe` is given the first three characters of each source row's value.
bool CheckGroupRange(const SequenceRows& rows, GroupRange range, const platform::EntersDrive& probe);

// The directory a source row restores into, ending in "\": the value itself
// for a directory source, the directory part of the file path for a
// "FILE ORIGINE" row (its archive holds the file under its bare name).
// Empty when the row names no directory.
std::string SourceDirectoryOf(const ScriptRow& row);

// An archive row's value split into directory (ending in "\") and file name.
// The directory is empty when the value holds no "\" and no ":".
struct ArchiveLocation {
    std::string directory;
    std::string name;
    bool operator==(const ArchiveLocation&) const = default;
};
ArchiveLocation SplitArchivePath(const std::string& value);

// The directory handed to the extraction: the source directory without its
// trailing "\", except that a bare drive root ("C:\") stays the root.
std::string DestinationOf(const std::string& sourceDirectory);

#pragma once
// A backup as the backup row makes it: `items` (a directory pattern, its
// subdirectories too) added to `archive` with relative paths and no directory
// entries. The result code, and the error text in `why`.
#include <string>

#include "engine/TZipFile.h"

inline int Backup(const std::string& items, const std::string& archive, std::string& why) {
    engine::TZipFile z;
    z.lpszItemList = items;
    z.lpszZipFile = archive;
    z.Options.RecurseFlag = true;
    z.Options.NoDirectoryEntriesFlag = true;
    z.wZipSubOptions = engine::ZSO_RELATIVEPATH;
    const int rc = z.Execute(engine::TZipFile::kActionAdd);
    why = z.ErrorText();
    return rc;
}

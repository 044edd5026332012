#pragma once
// A backup as the backup row makes it: `items` (a directory pattern, its
// subdirectories too) added to `archive` with relative paths and no directory
// entries. The result code, and the error text in `why`. `tune`, when given,
// sets the component up further before it runs.
#include <functional>
#include <string>

#include "engine/TZipFile.h"

inline int Backup(const std::string& items, const std::string& archive, std::string& why,
                  const std::function<void(engine::TZipFile&)>& tune = {}) {
    engine::TZipFile z;
    z.lpszItemList = items;
    z.lpszZipFile = archive;
    z.Options.RecurseFlag = true;
    z.Options.NoDirectoryEntriesFlag = true;
    z.wZipSubOptions = engine::ZSO_RELATIVEPATH;
    if (tune) tune(z);
    const int rc = z.Execute(engine::TZipFile::kActionAdd);
    why = z.ErrorText();
    return rc;
}

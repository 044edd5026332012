/*
 * Asks the unzip component for the archive's member count first, then steps through the members
 * one by one, giving each readable one the next grid row.
 */
#include "restore/member_list.h"

bool ListMembers(engine::TUnzipFile& unzip, const std::string& archive, platform::TStringGrid& grid,
                 std::string* Errore) {
    unzip.lpszZipFile = archive;
    if (unzip.Execute(engine::TUnzipFile::kActionCount) != 0) {
        if (Errore) {
            // The component names the archive first; the caller's text names it already.
            const std::string& text = unzip.ErrorText();
            *Errore = text.rfind(archive + ": ", 0) == 0 ? text.substr(archive.size() + 2) : text;
        }
        return false;
    }
    const int count = unzip.ReturnCount;
    grid.BeginUpdate();
    RowAppender append(grid);
    for (int i = 0; i < count; ++i) {
        // Skipped before a row is requested, so an unreadable member leaves no blank line in the
        // grid.
        if (unzip.Execute(engine::TUnzipFile::kActionNextMember) != 0) continue;
        const engine::TUnzipItemInfo& info = unzip.ItemInfo;
        const int at = append.Next();
        grid.SetCell(1, at, info.szFileName);
        grid.SetCell(2, at, std::to_string(info.oSize));
        // Text shorter than nine characters is taken whole.
        grid.SetCell(3, at, info.szDateTime.substr(0, 9));
    }
    grid.EndUpdate();
    return true;
}

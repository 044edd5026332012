#include "restore/member_list.h"

void ListMembers(platform::TUnzipFile& unzip, const std::string& archive, platform::TStringGrid& grid) {
    unzip.lpszZipFile = archive;
    const int count = unzip.Execute(platform::TUnzipFile::kActionCount) == 0 ? unzip.ReturnCount : 0;
    grid.BeginUpdate();
    RowAppender append(grid);
    for (int i = 0; i < count; ++i) {
        if (unzip.Execute(platform::TUnzipFile::kActionNextMember) != 0) continue;
        const platform::TUnzipItemInfo& info = unzip.ItemInfo;
        const int at = append.Next();
        grid.SetCell(1, at, info.szFileName);
        grid.SetCell(2, at, std::to_string(info.oSize));
        grid.SetCell(3, at, info.szDateTime.substr(0, 9));
    }
    grid.EndUpdate();
}


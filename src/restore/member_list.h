#pragma once
// Rows into a chooser's grid, and an archive's members into the content chooser.
#include <string>

#include "engine/TUnzipFile.h"
#include "platform/string_grid.h"
#include "system/failure_summary.h"

// Rows go into a chooser's grid in order: the first into the empty data row
// the grid starts with, each later one into a new last row.
class RowAppender {
public:
    explicit RowAppender(platform::TStringGrid& grid) : grid_(grid) {}
    int Next() {
        if (!used_) {
            used_ = true;
            return 1;
        }
        const int r = grid_.RowCount();
        grid_.SetRowCount(r + 1);
        return r;
    }

private:
    platform::TStringGrid& grid_;
    bool used_ = false;
};

// Lists the archive's members (name, size, first nine characters of the
// date-and-time text) as one change of the grid; a member that cannot be read
// is left out. False, with the component's cause in *Errore, when the archive
// itself cannot be read: then nothing is listed.
bool ListMembers(engine::TUnzipFile& unzip, const std::string& archive, platform::TStringGrid& grid,
                 std::string* Errore = nullptr);

// The box shown before the content chooser when the archive's directory
// cannot be read and its members were found by their local headers (see
// TUnzipFile::Damage): that it is damaged and why, how many members are
// listed, that only the sound ones will be restored, and the members that
// cannot be restored at all. An empty text when the archive is sound.
platform::SummaryBox DamagedArchiveNotice(const engine::TUnzipFile& unzip, const std::string& archive);

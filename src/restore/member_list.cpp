/*
 * Fills the content chooser from an archive and words the warning for a damaged one. Both
 * functions work on the same unzip component: the listing runs it, and the notice then reads the
 * damage, count and lost members it holds, so the listing comes first.
 */
#include "restore/member_list.h"

bool ListMembers(engine::TUnzipFile& unzip, const std::string& archive, platform::TStringGrid& grid,
                 std::string* Errore) {
    unzip.lpszZipFile = archive;
    if (unzip.Execute(engine::TUnzipFile::kActionCount) != 0) {
        // The prefix is cut only at the very start: for archive "C:\a.zip", "C:\a.zip: cause"
        // becomes "cause", the 2 covering colon and space.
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
        // Skipping before append.Next() keeps an unreadable member from leaving a blank row.
        if (unzip.Execute(engine::TUnzipFile::kActionNextMember) != 0) continue;
        const engine::TUnzipItemInfo& info = unzip.ItemInfo;
        const int at = append.Next();
        grid.SetCell(1, at, info.szFileName);
        grid.SetCell(2, at, std::to_string(info.oSize));
        // A text shorter than nine characters is taken whole.
        grid.SetCell(3, at, info.szDateTime.substr(0, 9));
    }
    grid.EndUpdate();
    return true;
}

platform::SummaryBox DamagedArchiveNotice(const engine::TUnzipFile& unzip, const std::string& archive) {
    if (unzip.Damage().empty()) return {};
    std::string heading = "Attenzione: " + archive + ": " + unzip.Damage() +
                          ".\nFile ritrovati ed elencati: " + std::to_string(unzip.ReturnCount) +
                          "; saranno recuperati solo quelli integri.";
    const std::vector<engine::TUnzipFailure>& lost = unzip.UnrecoverableMembers();
    if (lost.empty()) return {heading, {}};
    // Both lists keep one line per member in the same order; only the shown one shortens names.
    std::vector<std::string> shown, whole;
    for (const engine::TUnzipFailure& l : lost) {
        shown.push_back(l.Name.empty() ? l.Cause : platform::ShortenedPath(l.Name) + ": " + l.Cause);
        whole.push_back(l.Name.empty() ? l.Cause : l.Name + ": " + l.Cause);
    }
    return platform::FailureSummary(heading + "\nNon recuperabili:", shown, whole);
}

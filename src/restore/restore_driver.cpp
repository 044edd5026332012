// "Avvia recupero dati": for each backup group, find its archives where the
// script put them, let the operator pick one and tick its members, and
// extract the ticked members into the group's source directory without
// overwriting anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>

#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "restore/TListFileForm.h"
#include "restore/TListaZipForm.h"
#include "restore/extraction_batches.h"
#include "restore/groups.h"
#include "restore/member_list.h"
#include "restore/selection_mark.h"
#include "system/errors.h"
#include "system/fd.h"
#include "system/paths.h"

namespace {

const char* const kNessunGruppo = "Attenzione: Non sono stati rilevati gruppi di salvataggio";
const char* const kGruppoNonValido = "Attenzione: Riscontrato errore durante il controllo di validità dei dati!";
const char* const kNessunArchivio = "Non è stato trovato nessun file con dati da recuperare";
const char* const kSovrascrittura =
    "Attenzione: non è possibile effettuare il recupero dati con sovrascrittura di file presenti!";
const char* const kInserireFloppy = "Inserire floppy nel'unita a:\\";

// Size in bytes and last-write date (local, short system format) of a file;
// both empty when it cannot be opened for reading.
std::pair<std::string, std::string> SizeAndDate(const std::string& winPath) {
    const auto host = platform::HostPath(winPath);
    if (!host) return {};
    // Without O_NONBLOCK a FIFO of the archive's name would hang the restore.
    const platform::Fd fd(::open(host->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return {};
    const QDate date = QDateTime::fromSecsSinceEpoch(st.st_mtime).date();
    return {std::to_string(st.st_size), QLocale::system().toString(date, QLocale::ShortFormat).toStdString()};
}

// The candidate walk: every place the group's rows name for its archive, in
// row order, listed in the archive chooser when a file is there.
void ListCandidates(const SequenceRows& rows, int first, int last, std::string& sourceDir,
                    platform::TStringGrid& grid) {
    std::string archiveDir;
    std::string archiveName;
    RowAppender append(grid);
    for (int r = first; r <= last && r < static_cast<int>(rows.size()); ++r) {
        const ScriptRow& row = rows[static_cast<size_t>(r)];
        if (row.code == "1") sourceDir = SourceDirectoryOf(row);
        if (row.code == "3") {
            const ArchiveLocation loc = SplitArchivePath(row.value);
            archiveDir = loc.directory;
            archiveName = loc.name;
        }
        if (row.code == "4") archiveDir = platform::WithTrailingBackslash(row.value);
        if (archiveDir.compare(0, 3, "A:\\") == 0) platform::ShowMessage(kInserireFloppy);
        const std::string path = archiveDir + archiveName;
        if (row.code != "5" && platform::FileExists(path)) {
            const auto [size, date] = SizeAndDate(path);
            const int at = append.Next();
            grid.SetCell(1, at, archiveName);
            grid.SetCell(2, at, archiveDir);
            grid.SetCell(3, at, size);
            grid.SetCell(4, at, date);
        }
    }
}

bool AnyArchiveListed(const platform::TStringGrid& grid) {
    for (int r = 1; r < grid.RowCount(); ++r)
        if (!grid.Cell(1, r).empty()) return true;
    return false;
}

// The marked row's directory and name; were several marked, the last counts.
std::string ChosenArchive(const platform::TStringGrid& grid) {
    std::string path;
    for (int r = 1; r < grid.RowCount(); ++r)
        if (!grid.Cell(0, r).empty()) path = grid.Cell(2, r) + grid.Cell(1, r);
    return path;
}

}  // namespace

void TBaseMainForm::EstraiMembri(const std::string& Archivio, const std::string& CartellaOrigine,
                                 const platform::TStringGrid& Lista) {
    const std::string destination = DestinationOf(CartellaOrigine);
    UnzipFile1.lpszZipFile = Archivio;
    if (!platform::DirectoryExists(destination)) CreaPercorsoTotale(destination);
    UnzipFile1.lpszDestination = destination;

    const std::vector<std::string> batches = FileSpecBatches(
        Lista.RowCount(), [&](int r) { return IsMarked(Lista, r); },
        [&](int r) -> const std::string& { return Lista.Cell(1, r); });
    std::vector<ExtractionFailure> failures;
    for (const std::string& spec : batches) {
        UnzipFile1.lpszFileSpec = spec;
        AzzeraStatus();
        MostraStatus();
        if (!spec.empty()) {
            const int code = UnzipFile1.Execute(engine::TUnzipFile::kActionExtract);
            for (ExtractionFailure& f : ExtractionFailures(code, UnzipFile1.MemberFailures(), UnzipFile1.ErrorText()))
                failures.push_back(std::move(f));
        }
        NascondiStatus();
    }
    // The component restores what it can; what it could not must not go unnoticed.
    if (!failures.empty()) {
        const platform::SummaryBox box = ExtractionErrorSummary(failures);
        platform::ShowMessage(box.text, box.details);
    }
}

void TBaseMainForm::RecuperoGruppo(const SequenceRows& Righe, int Gruppo, int Gruppi, std::string& CartellaOrigine) {
    if (!ConfermaRecuperoGruppo(Gruppo, Gruppi != 1)) return;
    int first = 0;
    int last = 0;
    if (!TestRecuperoGruppo(Righe, Gruppo, first, last)) {
        platform::ShowMessage(kGruppoNonValido);
        return;
    }

    std::string archive;
    {
        TListaZipForm ListaZipForm(this);
        ListCandidates(Righe, first, last, CartellaOrigine, *ListaZipForm.StringGrid1);
        if (!AnyArchiveListed(*ListaZipForm.StringGrid1)) {
            platform::ShowMessage(kNessunArchivio);
            return;
        }
        ListaZipForm.exec();
        if (ListaZipForm.Risposta != 1) return;
        archive = ChosenArchive(*ListaZipForm.StringGrid1);
    }

    TListFileForm ListFileForm(this, CartellaOrigine);
    std::string why;
    if (!ListMembers(UnzipFile1, archive, *ListFileForm.StringGrid1, &why)) {
        // Nothing to choose from and nothing to extract: the destination is not made.
        platform::ShowMessage("Impossibile leggere l'archivio " + archive + ": " + why);
        return;
    }
    // A damaged archive lists what its local headers show; the operator is
    // told before choosing among them.
    if (const platform::SummaryBox damaged = DamagedArchiveNotice(UnzipFile1, archive); !damaged.text.empty())
        platform::ShowMessage(damaged.text, damaged.details);
    ListFileForm.exec();
    if (ListFileForm.Risposta != 1) return;
    // The window checked before closing; files may have appeared since.
    if (TickedMemberExists(*ListFileForm.StringGrid1, CartellaOrigine)) {
        platform::ShowMessage(kSovrascrittura);
        return;
    }
    EstraiMembri(archive, CartellaOrigine, *ListFileForm.StringGrid1);
}

void TBaseMainForm::ButtonAvviaRecuperoDatiClick() {
    OperationGuard guard(*this);
    if (!guard) return;
    const auto lock = BloccaCartellaDiLavoro();
    if (!lock) return;
    try {
        // Every group is checked and walked in this copy: the progress
        // handlers let input through, and the grid may change meanwhile.
        const SequenceRows rows = RigheSequenza();
        const int groups = CountGroups(rows);
        if (groups == 0) {
            platform::ShowMessage(kNessunGruppo);
            return;
        }
        // Every group range starts at its source row, which sets this before use.
        std::string sourceDir;
        for (int n = 1; n <= groups; ++n) RecuperoGruppo(rows, n, groups, sourceDir);
    } catch (const std::exception& e) {
        // A destination that cannot be made ends the whole press.
        NascondiStatus();
        platform::ShowError(e.what());
    }
}

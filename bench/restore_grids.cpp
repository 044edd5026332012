// Times the restore's own work on a large archive listing: filling the
// content chooser, ticking and unticking all, the two overwrite checks and
// the walk that builds the extraction batches.
//
//   restore_grids [ROWS] [ARCHIVE]
//
// ROWS (default 100000) synthetic members; with ARCHIVE (a host path, mapped
// through C: = /) the real listing through the unzip component is timed too,
// and the component's own share (actions 1 and 2 alone) is reported beside it.
#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/TBaseMainForm.h"
#include "engine/TUnzipFile.h"
#include "platform/dialogs.h"
#include "restore/TListFileForm.h"
#include "restore/extraction_batches.h"
#include "restore/member_list.h"
#include "restore/selection_mark.h"
#include "system/paths.h"

namespace {

// Wall-clock seconds for one synchronous run of f. Work that f only queues in the event loop is
// not counted, which is why the callers that time window changes run processEvents inside f.
double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Report(const char* what, double s) { std::printf("%-44s %8.3f s\n", what, s); }

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, since that is when Qt picks its platform
    // plugin. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string archive = argc > 2 ? argv[2] : "";

    QTemporaryDir tmp;
    platform::InstallDriveMap({{'C', "/"}, {'T', tmp.path().toStdString()}});
    const auto boxes = platform::seams::ShowBox.Replace([](const platform::BoxCall& b) {
        std::printf("box: %s\n", b.text.toStdString().c_str());
        return true;
    });
    // The destination already holds the members' directories with other
    // files in them, so every lookup has a directory to search.
    const std::string root = tmp.path().toStdString();
    // Opening with "w" creates an empty file; only the names matter to the lookups.
    auto touch = [](const std::string& p) { std::fclose(std::fopen(p.c_str(), "w")); };
    for (int i = 0; i < 50; ++i) touch(root + "/other" + std::to_string(i));
    std::filesystem::create_directories(root + "/Documenti");
    // These 100 directories are the ones the synthetic members name through i % 100. The files in
    // them are called "altro N.txt" and the members "file N.txt", so no listed member exists yet
    // at the destination.
    for (int d = 0; d < 100; ++d) {
        const std::string dir = root + "/Documenti/Cartella " + std::to_string(d);
        std::filesystem::create_directories(dir);
        for (int i = 0; i < 20; ++i) touch(dir + "/altro " + std::to_string(i) + ".txt");
    }
    const std::string dest = "T:\\";

    std::printf("%d members\n", rows);
    TListFileForm form(nullptr, dest);
    platform::TStringGrid& grid = *form.StringGrid1;
    Report("listing: filling the grid", Seconds([&] {
               grid.BeginUpdate();
               RowAppender append(grid);
               for (int i = 0; i < rows; ++i) {
                   const int at = append.Next();
                   // Row i = 12345 becomes "Documenti/Cartella 45/file 12345.txt" with size 13345,
                   // so neighbouring rows lie in different directories.
                   grid.SetCell(
                       1, at, "Documenti/Cartella " + std::to_string(i % 100) + "/file " + std::to_string(i) + ".txt");
                   grid.SetCell(2, at, std::to_string(1000 + i));
                   grid.SetCell(3, at, "22/12/26 ");
               }
               grid.EndUpdate();
           }));
    // processEvents is part of the measurement, so that the activation and painting queued by
    // show() are counted too.
    Report("showing the window (activation ticks all)", Seconds([&] {
               form.show();
               QApplication::processEvents();
           }));
    grid.SetCurrentCell(1, rows / 2);
    Report("Deseleziona tutto", Seconds([&] {
               form.ButtonDeselezionaTuttoClick();
               QApplication::processEvents();
           }));
    Report("Seleziona tutto", Seconds([&] {
               form.ButtonSelezionaTuttoClick();
               QApplication::processEvents();
           }));
    Report("toggling one row (F3)", Seconds([&] {
               form.StringGrid1KeyUp(Qt::Key_F3, {});
               QApplication::processEvents();
           }));
    // A second F3 undoes the timed toggle, so the checks and the batch walk below start from the
    // same ticks as before it.
    form.StringGrid1KeyUp(Qt::Key_F3, {});
    Report("Avvia decompressione (window's check)", Seconds([&] { form.ButtonAvviaDecompressioneClick(); }));
    std::printf("  Risposta %d\n", form.Risposta);
    Report("restore's overwrite check", Seconds([&] { TickedMemberExists(grid, dest); }));
    size_t batches = 0;
    // The row count passed in includes the header row. The explicit reference return type matters:
    // without it the lambda would return each name by value, and the copies would be added to the
    // time.
    Report("extraction walk (file-spec batches)", Seconds([&] {
               batches = FileSpecBatches(
                             grid.RowCount(), [&](int r) { return IsMarked(grid, r); },
                             [&](int r) -> const std::string& { return grid.Cell(1, r); })
                             .size();
           }));
    std::printf("  %zu batches\n", batches);

    if (!archive.empty()) {
        const std::string win = platform::WinPathOf(archive).value_or(archive);
        engine::TUnzipFile unzip;
        // The count action fills ReturnCount, which then sets how many times the next-member
        // action runs. A nonzero result from the count ends the measurement early, before any
        // member is read.
        double component = Seconds([&] {
            unzip.lpszZipFile = win;
            if (unzip.Execute(engine::TUnzipFile::kActionCount) != 0) return;
            for (int i = 0; i < unzip.ReturnCount; ++i) unzip.Execute(engine::TUnzipFile::kActionNextMember);
        });
        if (unzip.ReturnCount == 0) std::printf("archive: %s\n", unzip.ErrorText().c_str());
        TListFileForm real(nullptr, dest);
        engine::TUnzipFile unzip2;
        const double whole = Seconds([&] { ListMembers(unzip2, win, *real.StringGrid1); });
        std::printf("archive of %d members\n", real.StringGrid1->RowCount() - 1);
        Report("listing through the component, whole", whole);
        Report("  of which actions 1 and 2 alone", component);
        // Found by subtraction from two separate runs, so a small share can be lost in the noise
        // between them or even come out negative.
        Report("  program's own share", whole - component);

        // The extraction of every member, through the restore and through
        // the component alone with the same batches, each into a fresh directory.
        TBaseMainForm main;  // finds no script here: its box goes to the hook
        // This form is never shown, so its activation is called by hand. It ticks all rows, and
        // without it the batches below would not cover the whole listing.
        real.FormActivate();
        engine::TUnzipFile unzip3;
        unzip3.lpszZipFile = win;
        std::filesystem::create_directories(root + "/COMPONENT");
        unzip3.lpszDestination = "T:\\COMPONENT";
        const auto batches = FileSpecBatches(
            real.StringGrid1->RowCount(), [&](int r) { return IsMarked(*real.StringGrid1, r); },
            [&](int r) -> const std::string& { return real.StringGrid1->Cell(1, r); });
        const double alone = Seconds([&] {
            for (const std::string& spec : batches) {
                unzip3.lpszFileSpec = spec;
                // Empty specs are skipped. A failing batch prints at most 200 characters of its
                // error and the loop goes on with the next one.
                if (!spec.empty() && unzip3.Execute(engine::TUnzipFile::kActionExtract) != 0)
                    std::printf("component: %s\n", unzip3.ErrorText().substr(0, 200).c_str());
            }
        });
        long events = 0;
        double inHandlers = 0;
        for (engine::ZipCallback* cb : {&main.UnzipFile1.OnMajorCallback, &main.UnzipFile1.OnMinorCallback})
            *cb = [&events, &inHandlers, inner = *cb](const std::string& item, int pct, bool& cancel) {
                ++events;
                inHandlers += Seconds([&] { inner(item, pct, cancel); });
            };
        // Extracts into T:\RESTORE\, apart from T:\COMPONENT, so this run does not meet the files
        // the component has just written.
        const double restore = Seconds([&] { main.EstraiMembri(win, "T:\\RESTORE\\", *real.StringGrid1); });
        Report("extraction through the restore, whole", restore);
        Report("  the component alone, same batches", alone);
        Report("  program's own share", restore - alone);
        std::printf("  of which %ld progress events, handled in %.3f s\n", events, inHandlers);
        // Repeats only the progress window's work, once per batch and with no extraction, to show
        // how much of the program's share it accounts for.
        Report("  reset, show, events, hide per batch", Seconds([&] {
                   for (size_t i = 0; i < batches.size(); ++i) {
                       main.AzzeraStatus();
                       main.MostraStatus();
                       QApplication::processEvents();
                       main.NascondiStatus();
                   }
               }));
        main.MostraStatus();
        // With 1000 calls, the printed seconds read directly as milliseconds per event: 0.250 s
        // means 0.25 ms each. The handler is called directly, past the counting wrapper, so events
        // and inHandlers stay unchanged.
        Report("  one progress event, window shown (x1000)", Seconds([&] {
                   bool cancel = false;
                   for (int i = 0; i < 1000; ++i)
                       main.UnzipFile1MinorCallback("Documenti/file " + std::to_string(i), i % 100, cancel);
               }));
        main.NascondiStatus();
    }
    return 0;
}

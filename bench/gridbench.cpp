// Times the sequence grid: loading a 1,000,000-line script through the
// loader, and appending 100,000 rows one at a time then painting the view.
// Usage: gridbench [LINES] [ROWS]   (run with QT_QPA_PLATFORM=offscreen headless)
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>

#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "system/paths.h"

namespace {
// ru_maxrss comes in KiB on Linux, so dividing by 1024 gives MiB. It is a high-water mark that
// never falls: two readings differ only by growth beyond the earlier peak.
long PeakRssMiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}
}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
    QApplication app(argc, argv);
    const auto boxes = platform::seams::ShowBox.Replace([](const platform::BoxCall& b) {
        std::fprintf(stderr, "box: %s\n", b.text.toLocal8Bit().constData());
        return true;
    });

    QTemporaryDir dir;
    {
        // The inner block closes the stream, so the whole script is on file before the form reads
        // it. Even i gives a COMPRIMI IN line and odd i a DIRECTORY ORIGINE line; i = 3 ends in
        // "cartella3.zip".
        std::ofstream out(dir.path().toStdString() + "/VERMANTO.TXT", std::ios::binary);
        for (long i = 0; i < lines; ++i)
            out << (i % 2 ? "DIRECTORY ORIGINE = c:\\dati\\cartella" : "COMPRIMI IN = c:\\backup\\archivio") << i
                << ".zip\r\n";
    }
    // Must come before the form is built, because its constructor reads the script from the
    // current directory.
    if (::chdir(dir.path().toLocal8Bit().constData()) != 0) return 1;
    const long rssBefore = PeakRssMiB();

    QElapsedTimer t;
    t.start();
    TBaseMainForm form;  // loads the script in its creation
    const double loadMs = t.nsecsElapsed() / 1e6;
    std::printf("load %ld lines: %.0f ms, rows %d, peak RSS %ld MiB (%ld MiB before)\n", lines, loadMs,
                form.StringGrid1->RowCount() - 1, PeakRssMiB(), rssBefore);

    form.show();
    platform::TStringGrid& grid = *form.StringGrid1;
    // Row 0 is the header, so two rows leave one data row. The loop fills it at r = 1 and grows
    // the grid by one row from r = 2 on.
    grid.SetRowCount(2);
    QApplication::processEvents();
    t.restart();
    for (int r = 1; r <= rows; ++r) {
        if (r > 1) grid.SetRowCount(r + 1);
        grid.SetCell(0, r, "1");
        grid.SetCell(1, r, "DIRECTORY ORIGINE");
        grid.SetCell(2, r, "C:\\DATI\\" + std::to_string(r));
    }
    const double appendMs = t.nsecsElapsed() / 1e6;
    t.restart();
    grid.SetCurrentCell(1, rows);
    grid.scrollToBottom();
    // grab() renders the widget before it returns, so the painting falls inside the timed span.
    const QImage shot = grid.grab().toImage();
    QApplication::processEvents();
    const double paintMs = t.nsecsElapsed() / 1e6;
    std::printf("append %d rows one by one: %.0f ms; scroll to the end and paint: %.0f ms (%dx%d)\n", rows, appendMs,
                paintMs, shot.width(), shot.height());
    return 0;
}

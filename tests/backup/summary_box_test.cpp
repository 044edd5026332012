// The closing summary of a run as the operator sees it: a real box, on a
// screen of the size the offscreen platform is given.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QWindow>

#include "backup/run_report.h"
#include "platform/dialogs.h"
#include "support/widgets/modal_driver.h"

namespace {

// An archive that left out 30 files with long names, all under one long
// source directory.
std::vector<BackupFailure> ThirtyUnreadableFiles() {
    const std::string dir = "C:\\HOME\\UFFICIO\\AMMINISTRAZIONE\\ARCHIVIO CLIENTI 2026\\CONTRATTI FIRMATI E ALLEGATI";
    std::vector<BackupFailure> out;
    for (int i = 1; i <= 30; ++i)
        out.push_back({3, "COMPRIMI IN", "C:\\HOME\\UFFICIO\\BACKUP\\AMMINISTRAZIONE\\ARCHIVIO CLIENTI.ZIP",
                       "accesso negato",
                       dir + "\\contratto di fornitura numero " + std::to_string(i) +
                           " con allegati tecnici e verbale di consegna.pdf"});
    return out;
}

// Twenty-five rows that failed each for its own long reason: as many lines
// as the box shows, each wrapping.
std::vector<BackupFailure> TwentyFiveLongReasons() {
    std::vector<BackupFailure> out;
    for (int row = 1; row <= 25; ++row)
        out.push_back({row,
                       "COMPRIMI IN",
                       "C:\\HOME\\UFFICIO\\BACKUP\\REPARTO " + std::to_string(row) + "\\ARCHIVIO DEL REPARTO.ZIP",
                       "Impossibile aggiornare l'archivio: " + std::string(250, 'x') + " fine",
                       {}});
    return out;
}

std::string Describe(const QRect& r) {
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

QPushButton* ButtonNamed(QWidget& box, const QString& text) {
    for (QPushButton* b : box.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// The widget that shows `text`, a label or a scrolling text.
QWidget* Showing(QWidget& box, const QString& text) {
    for (QLabel* l : box.findChildren<QLabel*>())
        if (l->text() == text) return l;
    for (QPlainTextEdit* e : box.findChildren<QPlainTextEdit*>())
        if (e->toPlainText() == text) return e;
    for (QTextEdit* e : box.findChildren<QTextEdit*>())
        if (e->toPlainText() == text) return e;
    return nullptr;
}

// All of `w` lies inside the box's client area and on the screen.
void ExpectInView(QWidget& box, QWidget* w, const QRect& available, const char* what) {
    ASSERT_NE(w, nullptr) << what;
    EXPECT_TRUE(w->isVisible()) << what;
    const QRect inBox(w->mapTo(&box, QPoint(0, 0)), w->size());
    EXPECT_TRUE(box.rect().contains(inBox)) << what << " " << Describe(inBox) << " in " << Describe(box.rect());
    const QRect onScreen(w->mapToGlobal(QPoint(0, 0)), w->size());
    EXPECT_TRUE(available.contains(onScreen)) << what << " " << Describe(onScreen) << " on " << Describe(available);
}

// A text that does not fit where it stands can be scrolled to its end.
void ExpectWhollyReadable(QWidget* w, const char* what) {
    ASSERT_NE(w, nullptr) << what;
    auto* area = qobject_cast<QAbstractScrollArea*>(w);
    if (!area) {
        EXPECT_GE(w->height(), w->sizeHint().height()) << what << " is cut off";
        return;
    }
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << what << " is wider than the box";
}

}  // namespace

// The box keeps within the screen's available area, with its details hidden
// and shown; the text and the details scroll inside it, OK stays in view and
// Enter closes the box.
TEST(SummaryBox, LongSummariesKeepWithinTheScreen) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    // In a process of its own (below), the screen is the size it was given.
    if (const QByteArray given = qgetenv("VERMANTO_TEST_SCREEN"); !given.isEmpty()) {
        ASSERT_EQ(std::to_string(screen->size().width()) + "x" + std::to_string(screen->size().height()),
                  given.toStdString());
    }

    for (const auto& failures : {ThirtyUnreadableFiles(), TwentyFiveLongReasons()}) {
        SCOPED_TRACE(failures.size());
        const platform::SummaryBox summary = CompletionMessage(failures);
        const QString text = QString::fromStdString(summary.text);
        const QString details = QString::fromStdString(summary.details);
        bool closedOnEnter = false;
        ModalDriver driver({[&](QWidget* box) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
            QPushButton* ok = ButtonNamed(*box, QStringLiteral("OK"));
            {
                SCOPED_TRACE("details hidden");
                const QRect frame = box->windowHandle()->frameGeometry();
                EXPECT_TRUE(available.contains(frame)) << Describe(frame) << " on " << Describe(available);
                ExpectInView(*box, ok, available, "OK");
                ExpectInView(*box, Showing(*box, text), available, "the text");
                ExpectWhollyReadable(Showing(*box, text), "the text");
            }
            QPushButton* more = ButtonNamed(*box, QStringLiteral("Mostra dettagli..."));
            ASSERT_NE(more, nullptr);
            QTest::mouseClick(more, Qt::LeftButton);
            QApplication::processEvents();
            {
                SCOPED_TRACE("details shown");
                EXPECT_EQ(more->text(), QStringLiteral("Nascondi dettagli..."));
                const QRect frame = box->windowHandle()->frameGeometry();
                EXPECT_TRUE(available.contains(frame)) << Describe(frame) << " on " << Describe(available);
                ExpectInView(*box, ok, available, "OK");
                ExpectInView(*box, Showing(*box, text), available, "the text");
                ExpectWhollyReadable(Showing(*box, text), "the text");
                QWidget* list = Showing(*box, details);
                ExpectInView(*box, list, available, "the details");
                ExpectWhollyReadable(list, "the details");
                // So many long lines do not fit in view: they scroll.
                auto* area = qobject_cast<QAbstractScrollArea*>(list);
                ASSERT_NE(area, nullptr);
                EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
                // Clicked into, to be read, the details take the focus (unless
                // they take none) and still let Enter reach OK.
                QTest::mouseClick(area->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
                EXPECT_TRUE(area->hasFocus() || area->focusPolicy() == Qt::NoFocus);
            }
            QPointer<QWidget> guard(box);
            QTest::keyClick(box->windowHandle(), Qt::Key_Return);
            closedOnEnter = !guard || !guard->isVisible();
            if (!closedOnEnter) box->close();
        }});
        platform::ShowMessage(summary.text, summary.details);
        EXPECT_EQ(driver.StepsRun(), 1);
        EXPECT_TRUE(closedOnEnter);
    }
}

// The same on the two smallest screens the program meets, each in a process
// of its own: a program has one screen configuration for its whole life.
TEST(SummaryBox, KeepsWithinScreensOf1024x768And800x600) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QSize size : {QSize(1024, 768), QSize(800, 600)}) {
        const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        SCOPED_TRACE(name.toStdString());
        const QString config = dir.filePath(name + QStringLiteral(".json"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("{\"screens\": [{\"name\": \"prova\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                  "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                       .arg(size.width())
                       .arg(size.height())
                       .toUtf8());
        file.close();

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        env.insert(QStringLiteral("VERMANTO_TEST_SCREEN"), name);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=SummaryBox.LongSummariesKeepWithinTheScreen")});
        ASSERT_TRUE(child.waitForFinished(240000));
        const std::string output = child.readAll().toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    }
}

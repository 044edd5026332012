// The real boxes, shown modally and read as the operator sees them.
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/summary_box.h"

#include "support/widgets/modal_driver.h"

namespace {

// What a shown box holds, read before it is closed.
struct Seen {
    Qt::TextFormat format = Qt::AutoText;
    QString text, details;
    QStringList buttons;
};

// The step keeps a reference to seen and runs only when a box opens, so seen must outlive the
// driver; the tests declare it outside the driver's block. Everything is read before the click,
// because the click ends the modal call that the test is waiting in.
ModalDriver::Step ReadAndClose(Seen& seen) {
    return [&seen](QWidget* w) {
        if (auto* summary = qobject_cast<platform::TSummaryBox*>(w)) {
            seen.format = Qt::PlainText;  // all a QPlainTextEdit shows
            seen.text = summary->Text->toPlainText();
            seen.details = summary->Details->toPlainText();
            for (QAbstractButton* b : summary->findChildren<QAbstractButton*>()) seen.buttons << b->text();
            summary->Ok->click();
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(w);
        // The assertion leaves only this lambda, which is enough to keep the lines below from
        // using a null box.
        ASSERT_NE(box, nullptr);
        seen.format = box->textFormat();
        seen.text = box->text();
        seen.details = box->detailedText();
        for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) seen.buttons << b->text();
        box->buttons().front()->click();
    };
}

}  // namespace

TEST(Dialogs, MarkupInATextIsShownAsItStands) {
    // The unary plus turns each lambda into a plain function pointer, giving the list one element
    // type to loop over.
    for (auto show : {+[](const std::string& t) { platform::ShowMessage(t); },
                      +[](const std::string& t) { platform::ShowError(t); },
                      +[](const std::string& t) { platform::ShowWarning(t); },
                      +[](const std::string& t) { platform::MessageConfirm(t); }}) {
        Seen seen;
        {
            ModalDriver driver{ReadAndClose(seen)};
            show("File non trovato: C:\\<b>DATI</b>\\X.TXT");
        }
        // Under Qt::AutoText a QMessageBox would take the <b> tags for markup and hide them, so
        // the format is checked as well as the text.
        EXPECT_EQ(seen.format, Qt::PlainText);
        EXPECT_TRUE(seen.text.startsWith("File non trovato: C:\\<b>DATI</b>\\X.TXT")) << seen.text.toStdString();
    }
}

TEST(Dialogs, DetailsAreOfferedInItalian) {
    Seen seen;
    {
        ModalDriver driver{ReadAndClose(seen)};
        platform::ShowMessage("Compressione dati completata con errori:\nriga 1", "riga 1, tutta intera");
    }
    EXPECT_EQ(seen.details, "riga 1, tutta intera");
    EXPECT_TRUE(seen.buttons.contains("Mostra dettagli...")) << seen.buttons.join('|').toStdString();
    // A box without details has no such button.
    Seen plain;
    {
        // A second driver and a second Seen, so that no button from the first box can be found in
        // this one.
        ModalDriver driver{ReadAndClose(plain)};
        platform::ShowMessage("Compressione dati Completata");
    }
    EXPECT_FALSE(plain.buttons.contains("Mostra dettagli..."));
}

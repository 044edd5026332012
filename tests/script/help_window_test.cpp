#include "script/THelp1Form.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "modal_driver.h"

namespace {

struct LabelCase {
    const char* name;
    int left, top;
    QRgb colour;
    int pixelHeight;
    int fixedWidth;
    const char* utf8;
};

const QRgb kBlue = qRgb(0, 0, 255), kRed = qRgb(255, 0, 0), kYellow = qRgb(255, 255, 0),
           kAqua = qRgb(0, 255, 255), kLime = qRgb(0, 255, 0), kFuchsia = qRgb(255, 0, 255),
           kBlack = qRgb(0, 0, 0);

const LabelCase kPage[] = {
    {"Label1", 16, 16, kBlue, 13, 0, "IL PROGRAMMA VERMANTO ESEGUE LE ISTRUZIONI CHE TROVA NEL FILE VERMANTO.TXT"},
    {"Label2", 16, 32, kBlue, 13, 0, "IL FILE VERMANTO.TXT DEVE TROVARSI NELLA STESSA DIRECTORY DI VERMATO.EXE"},
    {"Label3", 16, 48, kBlue, 13, 0, "LE ISTRUZIONI RICONOSCIUTE SONO LE SEGUENTI:"},
    {"Label4", 16, 69, kRed, 13, 0, "Directory origine = .........."},
    {"Label12", 264, 69, kBlack, 13, 0, "Assegnare directory origine, es: C:\\ARCHIVI"},
    {"Label18", 264, 85, kBlack, 13, 0, "Usare quando si vuole comprimere tutta una direct."},
    {"Label5", 16, 100, kRed, 13, 0, "File origine = ..............."},
    {"Label13", 264, 100, kBlack, 13, 0, "Assegnare nome file origine"},
    {"Label19", 264, 117, kBlack, 13, 0, "Usare quando si vuole comprimere un solo file"},
    {"Label6", 16, 133, kYellow, 13, 0, "Opzione = ...................."},
    {"Label14", 264, 133, kBlack, 13, 0, "Opzioni ammesse:  Comprimi solo direcotry"},
    {"Label20", 368, 149, kBlack, 13, 0, "Comprimi sottodirectory"},
    {"Label21", 264, 165, kBlack, 13, 0, "Usare quando \xc3\xa8 stata assegnata una directory orig."},
    {"Label7", 16, 179, kAqua, 13, 0, "Comprimi in =................. "},
    {"Label15", 264, 179, kBlack, 13, 0, "Assegnare nome file destinazione con percorso,"},
    {"Label22", 264, 195, kBlack, 13, 0, "Es.: c:\\backup\\pippo.zip"},
    {"Label8", 16, 211, kAqua, 13, 0, "Comprimi multidisco in = ....."},
    {"Label16", 264, 211, kBlack, 13, 0, "Assegnare nome file destinazione con nome unit\xc3\xa0 "},
    {"Label23", 264, 229, kBlack, 13, 0, "disco rimovibile. Es: a:\\pippo.zip"},
    {"Label9", 16, 245, kLime, 13, 0, "Copia file compresso in = ...."},
    {"Label17", 264, 245, kBlack, 13, 0, "Assegnare directory destinazione per copia file "},
    {"Label10", 264, 261, kBlack, 13, 0, "compresso. Es: a:\\"},
    {"Label27", 16, 277, kFuchsia, 13, 0, "Crea cartella data in = ......"},
    {"Label28", 264, 277, kBlack, 13, 0, "Assegnare directory destinazione dove creare una"},
    {"Label32", 264, 293, kBlack, 13, 0, "cartella con nome automatico di tipo DATA"},
    {"Label29", 16, 309, kFuchsia, 13, 0, "Copia file in cartella data = "},
    {"Label30", 264, 309, kBlack, 13, 0, "Assegnare percorso nome e file da copiare nell'ultima"},
    {"Label31", 264, 325, kBlack, 13, 0, "cartella DATA creata"},
    {"Label33", 16, 344, kBlack, 8, 681,
     "( Un uso tipico sotto XP pu\xc3\xb2 essere quello della preparazione alla masterizzazione"},
    {"Label35", 17, 360, kBlack, 8, 672, "copiando i file nella cartella:"},
    {"Label34", 16, 381, kBlack, 12, 0,
     "C:\\Documents and Settings\\Administrator\\Impostazioni locali\\Dati applicazioni\\Microsoft\\"},
    {"Label36", 17, 397, kBlack, 12, 0,
     "\\Masterizzazione CD\\  , nel caso di login come Administrator, e poi usare le funzioni"},
    {"Label37", 17, 413, kBlack, 12, 0, "di WindowsXP per scrivere direttamente il CD."},
    {"Label11", 16, 445, kBlue, 13, 0, "Le istruzioni possono essere scritte indifferentemente in maiuscolo o "},
    {"Label24", 16, 461, kBlue, 13, 0, "minuscolo."},
    {"Label25", 16, 477, kBlue, 13, 0, "La specifica delle directory pu\xc3\xb2 avvenire mettendo o non mettendo uno "},
    {"Label26", 16, 493, kBlue, 13, 0, "slash (\\) alla fine."},
};

bool HasPixelOf(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
    return false;
}

}  // namespace

TEST(HelpWindow, ShowsThePageAsDesigned) {
    THelp1Form help(nullptr);
    help.show();
    EXPECT_EQ(help.windowTitle(), QStringLiteral("Help1Form"));
    EXPECT_EQ(help.findChildren<QLabel*>().size(), 37);
    for (const LabelCase& c : kPage) {
        SCOPED_TRACE(c.name);
        auto* label = help.findChild<QLabel*>(QString::fromLatin1(c.name));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(c.utf8));
        EXPECT_EQ(label->pos(), QPoint(c.left, c.top));
        EXPECT_EQ(label->font().pixelSize(), c.pixelHeight);
        EXPECT_TRUE(label->font().bold());
        // The text is drawn in its colour (and black text in black).
        EXPECT_TRUE(HasPixelOf(label->grab().toImage(), c.colour));
        if (c.fixedWidth) {
            EXPECT_EQ(label->width(), c.fixedWidth);
        } else {
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        }
    }
    EXPECT_EQ(help.BitBtn1->text(), QStringLiteral("OK"));
    EXPECT_FALSE(help.BitBtn1->icon().isNull());
    EXPECT_EQ(help.BitBtn1->geometry(), QRect(512, 512, 89, 33));
    EXPECT_TRUE(help.BitBtn1->isDefault());
}

TEST(HelpWindow, EnterClosesIt) {
    THelp1Form help(nullptr);
    bool focused = false;
    ModalDriver driver({[&](QWidget* w) {
        focused = QApplication::focusWidget() == help.BitBtn1;
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Return);
    }});
    help.exec();
    EXPECT_EQ(driver.StepsRun(), 1);
    EXPECT_TRUE(focused);
    EXPECT_FALSE(help.isVisible());
}

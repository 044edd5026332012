#include "script/THelp1Form.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <set>
#include <string>

#include "app/row_colours.h"
#include "script/script_line.h"
#include "support/widgets/modal_driver.h"

namespace {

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
    // Every label of the window is in the design, once.
    const auto design = THelp1Form::Design();
    EXPECT_EQ(help.findChildren<QLabel*>().size(), 37);
    ASSERT_EQ(design.size(), 37u);
    std::set<QLabel*> seen;
    for (const THelp1Form::LabelDesign& d : design) {
        SCOPED_TRACE(d.name);
        QLabel* label = help.*d.member;
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(seen.insert(label).second);
        EXPECT_EQ(help.findChild<QLabel*>(QString::fromLatin1(d.name)), label);
        EXPECT_EQ(label->text(), QString::fromUtf16(d.text));
        EXPECT_EQ(label->pos(), QPoint(d.left, d.top));
        EXPECT_EQ(label->font().pixelSize(), d.pixelHeight);
        EXPECT_TRUE(label->font().bold());
        // The text is drawn in its colour (and black text in black).
        EXPECT_TRUE(HasPixelOf(label->grab().toImage(), d.colour.rgb()));
        if (d.fixedWidth) {
            EXPECT_EQ(label->width(), d.fixedWidth);
        } else {
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        }
    }
    EXPECT_EQ(help.BitBtn1->text(), QStringLiteral("OK"));
    EXPECT_FALSE(help.BitBtn1->icon().isNull());
    EXPECT_EQ(help.BitBtn1->geometry(), QRect(512, 512, 89, 33));
    EXPECT_TRUE(help.BitBtn1->isDefault());
}

TEST(HelpWindow, EachKeywordHasTheColourOfItsRowsInTheGrid) {
    // A label that reads as a script line names an instruction: it is drawn in
    // the colour the grid gives that instruction's rows, and every kind of row
    // is shown. The other labels are explanations, in black or blue.
    THelp1Form help(nullptr);
    std::set<std::string> codes;
    for (const THelp1Form::LabelDesign& d : THelp1Form::Design()) {
        SCOPED_TRACE(d.name);
        const QColor shown = (help.*d.member)->palette().color(QPalette::WindowText);
        const auto row = ParseScriptLine(QString::fromUtf16(d.text).toStdString());
        if (row && row->code != "0") {
            codes.insert(row->code);
            const auto colour = RowCodeColour(row->code);
            ASSERT_TRUE(colour.has_value()) << row->code;
            EXPECT_EQ(shown, *colour) << row->key;
        } else {
            EXPECT_TRUE(shown == QColor(0, 0, 0) || shown == QColor(0, 0, 255)) << shown.name().toStdString();
        }
    }
    EXPECT_EQ(codes, (std::set<std::string>{"1", "2", "3", "4", "5"}));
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

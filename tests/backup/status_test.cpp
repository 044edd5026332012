// The progress window and the main window's handlers that drive it.
#include <gtest/gtest.h>

#include "backup/TVStatusForm.h"
#include "support/widgets/main_form.h"

namespace {

// Grabbing renders the widget into an image even while its window is hidden, as it is when the
// bars are checked below.
QColor PixelAt(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

TEST(StatusWindow, AsDesigned) {
    FormOnDrives env;
    TVStatusForm* s = env.form->VStatusForm;
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(s->windowTitle(), "Visualizzazione status compressione");
    EXPECT_EQ(s->Panel1->geometry(), QRect(5, 4, 417, 197));
    EXPECT_EQ(s->Gauge1->geometry(), QRect(8, 32, 401, 33));
    EXPECT_EQ(s->Gauge2->geometry(), QRect(8, 112, 401, 33));
    for (QLabel* l : {s->Label3, s->Label4, s->Label1}) EXPECT_EQ(l->text(), "...");
    EXPECT_EQ(s->Label3->pos(), QPoint(8, 8));
    EXPECT_EQ(s->Label4->pos(), QPoint(8, 80));
    EXPECT_EQ(s->Label1->pos(), QPoint(8, 160));

    // Bars: blue above, red below, on white.
    s->Gauge1->SetProgress(100);
    s->Gauge2->SetProgress(100);
    EXPECT_EQ(PixelAt(s->Gauge1, 20, 16), QColor(0, 0, 255));
    EXPECT_EQ(PixelAt(s->Gauge2, 20, 16), QColor(255, 0, 0));
    // The same pixel must turn white again at 0, which shows that the colour read at 100 came from
    // the filled part and not from a fixed background.
    s->Gauge1->SetProgress(0);
    EXPECT_EQ(PixelAt(s->Gauge1, 20, 16), QColor(255, 255, 255));

    // Its title bar only hides it; the main window still owns it.
    env.form->MostraStatus();
    EXPECT_TRUE(s->isVisible());
    s->close();
    EXPECT_FALSE(s->isVisible());
    // The pointer is compared and then used again, so closing must leave the form object alive and
    // the member unchanged.
    EXPECT_EQ(env.form->VStatusForm, s);
    env.form->MostraStatus();
    EXPECT_TRUE(s->isVisible());
}

TEST(StatusWindow, HandlersShowItemAndClampedPercent) {
    FormOnDrives env;
    TBaseMainForm& f = *env.form;
    TVStatusForm* s = f.VStatusForm;
    using Handler = void (TBaseMainForm::*)(const std::string&, int, bool&);
    // Pairs a handler with the label and gauge it must drive; percent is what goes in, shown what
    // the gauge must hold.
    struct Case {
        Handler handler;
        QLabel* label;
        platform::TGauge* gauge;
        int percent;
        int shown;
    };
    // Minor events drive Label3 and Gauge1, major ones Label4 and Gauge2. Out-of-range input stops
    // at the nearer end: 150 gives 100, -7 gives 0.
    const Case cases[] = {
        {&TBaseMainForm::ZipFile1MinorCallback, s->Label3, s->Gauge1, 42, 42},
        {&TBaseMainForm::ZipFile1MajorCallback, s->Label4, s->Gauge2, 150, 100},
        {&TBaseMainForm::UnzipFile1MinorCallback, s->Label3, s->Gauge1, -7, 0},
        {&TBaseMainForm::UnzipFile1MajorCallback, s->Label4, s->Gauge2, 100, 100},
    };
    for (const Case& c : cases) {
        bool cancel = false;
        (f.*c.handler)("C:\\DATI\\PERCH\xC9.TXT", c.percent, cancel);
        // The item arrives with É as the single byte C9, which is not valid UTF-8 before a dot, so
        // the handler has to decode it from a one-byte character set.
        EXPECT_EQ(c.label->text(), QString::fromUtf8("C:\\DATI\\PERCHÉ.TXT"));
        EXPECT_EQ(c.gauge->value(), c.shown);
        EXPECT_FALSE(cancel);
    }
    // A long item grows its label past the panel, never wraps.
    bool cancel = false;
    f.ZipFile1MinorCallback(std::string(200, 'X'), 1, cancel);
    EXPECT_GT(s->Label3->width(), s->Panel1->width());
    // Label4 still holds the short path from the loop, so equal heights mean the 200 characters
    // stayed on one line.
    EXPECT_EQ(s->Label3->height(), s->Label4->height());

    // Both labels hold items here and the gauges stand at 1 and 100, so each check after the reset
    // sees a real change.
    f.AzzeraStatus();
    EXPECT_EQ(s->Label3->text(), "...");
    EXPECT_EQ(s->Label4->text(), "...");
    EXPECT_EQ(s->Gauge1->value(), 0);
    EXPECT_EQ(s->Gauge2->value(), 0);
    f.MessaggioCopia(true);
    EXPECT_EQ(s->Label1->text(), "Copia del file in corso");
    f.MessaggioCopia(false);
    EXPECT_EQ(s->Label1->text(), "...");
}

}  // namespace

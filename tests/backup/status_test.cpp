// The progress window and the main window's handlers that drive it, and the
// guard that keeps input delivered by those handlers from starting anything.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>

#include "backup/TVStatusForm.h"
#include "form_fixture.h"

namespace {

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
    s->Gauge1->SetProgress(0);
    EXPECT_EQ(PixelAt(s->Gauge1, 20, 16), QColor(255, 255, 255));

    // Its title bar only hides it; the main window still owns it.
    env.form->MostraStatus();
    EXPECT_TRUE(s->isVisible());
    s->close();
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(env.form->VStatusForm, s);
    env.form->MostraStatus();
    EXPECT_TRUE(s->isVisible());
}

TEST(StatusWindow, HandlersShowItemAndClampedPercent) {
    FormOnDrives env;
    TBaseMainForm& f = *env.form;
    TVStatusForm* s = f.VStatusForm;
    using Handler = void (TBaseMainForm::*)(const std::string&, int, bool&);
    struct Case {
        Handler handler;
        QLabel* label;
        platform::TGauge* gauge;
        int percent;
        int shown;
    };
    const Case cases[] = {
        {&TBaseMainForm::ZipFile1MinorCallback, s->Label3, s->Gauge1, 42, 42},
        {&TBaseMainForm::ZipFile1MajorCallback, s->Label4, s->Gauge2, 150, 100},
        {&TBaseMainForm::UnzipFile1MinorCallback, s->Label3, s->Gauge1, -7, 0},
        {&TBaseMainForm::UnzipFile1MajorCallback, s->Label4, s->Gauge2, 100, 100},
    };
    for (const Case& c : cases) {
        bool cancel = false;
        (f.*c.handler)("C:\\DATI\\PERCH\xC9.TXT", c.percent, cancel);
        EXPECT_EQ(c.label->text(), QString::fromUtf8("C:\\DATI\\PERCHÉ.TXT"));
        EXPECT_EQ(c.gauge->value(), c.shown);
        EXPECT_FALSE(cancel);
    }
    // A long item grows its label past the panel, never wraps.
    bool cancel = false;
    f.ZipFile1MinorCallback(std::string(200, 'X'), 1, cancel);
    EXPECT_GT(s->Label3->width(), s->Panel1->width());
    EXPECT_EQ(s->Label3->height(), s->Label4->height());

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

// A click that reaches the main window while a handler lets events through
// (here: queued while the backup run's confirmation is up, then delivered by
// a progress handler inside it) starts nothing, and the window does not close.
TEST(OperationGuard, InputDeliveredByAHandlerStartsNothing) {
    FormOnDrives env;
    TBaseMainForm& f = *env.form;
    f.show();
    std::vector<QString> boxes;
    bool checkedInside = false;
    platform::SetBoxHook([&](const platform::BoxCall& call) {
        boxes.push_back(call.text);
        if (boxes.size() > 1) return false;  // a second operation's box: refuse it
        checkedInside = true;
        EXPECT_TRUE(f.OperazioneInCorso());
        for (QWidget* b : std::initializer_list<QWidget*>{f.ButtonEffettuaSalvataggio, f.ButtonAvviaRecuperoDati,
                                                          f.ButtonEdita1, f.ButtonChiudi})
            EXPECT_FALSE(b->isEnabled());
        QMetaObject::invokeMethod(f.ButtonEffettuaSalvataggio, "click", Qt::QueuedConnection);
        QMetaObject::invokeMethod(&f, [&f] { f.ButtonEffettuaSalvataggioClick(); }, Qt::QueuedConnection);
        const QPoint centre = f.ButtonEffettuaSalvataggio->rect().center();
        QCoreApplication::postEvent(f.ButtonEffettuaSalvataggio,
                                    new QMouseEvent(QEvent::MouseButtonPress, centre, centre,
                                                    f.ButtonEffettuaSalvataggio->mapToGlobal(centre),
                                                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(f.ButtonEffettuaSalvataggio,
                                    new QMouseEvent(QEvent::MouseButtonRelease, centre, centre,
                                                    f.ButtonEffettuaSalvataggio->mapToGlobal(centre),
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        QMetaObject::invokeMethod(f.ButtonChiudi, "click", Qt::QueuedConnection);
        QMetaObject::invokeMethod(&f, "close", Qt::QueuedConnection);
        bool cancel = false;
        f.ZipFile1MinorCallback("C:\\DATI\\A.TXT", 10, cancel);
        return false;  // the operator cancels this run
    });
    f.ButtonEffettuaSalvataggio->click();
    platform::SetBoxHook({});
    EXPECT_TRUE(checkedInside);
    EXPECT_EQ(boxes, std::vector<QString>{"Attivare la procedure di compressione?"});
    EXPECT_TRUE(f.isVisible());
    EXPECT_NE(f.VStatusForm, nullptr);

    // Once the operation is over the buttons work again.
    EXPECT_FALSE(f.OperazioneInCorso());
    EXPECT_TRUE(f.ButtonEffettuaSalvataggio->isEnabled());
    EXPECT_TRUE(f.ButtonChiudi->isEnabled());
    BoxRecorder after;
    after.QueueAnswers({false});
    f.ButtonEffettuaSalvataggio->click();
    EXPECT_EQ(after.Texts(), std::vector<QString>{"Attivare la procedure di compressione?"});
}

TEST(OperationGuard, RestoresButtonsAndRefusesASecondGuard) {
    FormOnDrives env;
    TBaseMainForm& f = *env.form;
    f.ButtonEdita1->setEnabled(false);  // disabled by someone else before
    {
        TBaseMainForm::OperationGuard outer(f);
        ASSERT_TRUE(outer);
        TBaseMainForm::OperationGuard inner(f);
        EXPECT_FALSE(inner);
        EXPECT_FALSE(f.ButtonAvviaRecuperoDati->isEnabled());
    }
    EXPECT_FALSE(f.OperazioneInCorso());
    EXPECT_TRUE(f.ButtonAvviaRecuperoDati->isEnabled());
    EXPECT_FALSE(f.ButtonEdita1->isEnabled());
    try {
        TBaseMainForm::OperationGuard g(f);
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(f.OperazioneInCorso());
    EXPECT_TRUE(f.ButtonChiudi->isEnabled());
}

}  // namespace

namespace {
// The operator sees that the buttons are off while an operation runs.
TEST(OperationGuard, DisabledButtonsLookDisabled) {
    FormOnDrives env;
    auto darkest = [](QWidget* w) {
        const QImage img = w->grab().toImage();
        int best = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) best = std::min(best, qGray(img.pixel(x, y)));
        return best;
    };
    const int enabled = darkest(env.form->ButtonEffettuaSalvataggio);
    TBaseMainForm::OperationGuard guard(*env.form);
    EXPECT_GT(darkest(env.form->ButtonEffettuaSalvataggio), enabled + 40);
}
}  // namespace

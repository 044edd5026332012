// The guard that keeps input delivered by the progress handlers from
// starting a second operation inside the first, or closing the main window.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include "support/widgets/main_form.h"

namespace {

// A click that reaches the main window while a handler lets events through
// (here: queued while the backup run's confirmation is up, then delivered by
// a progress handler inside it) starts nothing, and the window does not close.
TEST(OperationGuard, InputDeliveredByAHandlerStartsNothing) {
    FormOnDrives env;
    TBaseMainForm& f = *env.form;
    f.show();
    std::vector<QString> boxes;
    bool checkedInside = false;
    {
        const auto box = platform::seams::ShowBox.Replace([&](const platform::BoxCall& call) {
            boxes.push_back(call.text);
            if (boxes.size() > 1) return false;  // a second operation's box: refuse it
            checkedInside = true;
            EXPECT_TRUE(f.OperazioneInCorso());
            for (QWidget* b : std::initializer_list<QWidget*>{f.ButtonEffettuaSalvataggio, f.ButtonAvviaRecuperoDati,
                                                              f.ButtonEdita1, f.ButtonChiudi})
                EXPECT_FALSE(b->isEnabled());
            QMetaObject::invokeMethod(f.ButtonEffettuaSalvataggio, "click", Qt::QueuedConnection);
            QMetaObject::invokeMethod(
                &f, [&f] { f.ButtonEffettuaSalvataggioClick(); }, Qt::QueuedConnection);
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
    }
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

#include <QCoreApplication>

#include "app/TBaseMainForm.h"
#include "backup/TVStatusForm.h"
#include "platform/text.h"
#include "system/stop_signals.h"

namespace {
// The one progress window's pair for a status: its label and its gauge.
void ShowStatus(QLabel* label, platform::TGauge* gauge, const std::string& item, int percent) {
    TVStatusForm::SetLabelText(label, platform::ToDisplay(item));
    label->update();
    gauge->SetProgress(percent);
    // The only place where the program lets events through while a zip or an
    // unzip works: windows repaint and queued input is delivered here (the
    // operation guard keeps that input from starting anything).
    QCoreApplication::processEvents();
}
}  // namespace

// The operator cannot cancel: a zip or an unzip runs to its end, unless the
// session ends (a stop signal), when the component stops and removes what it
// was writing.
void TBaseMainForm::ZipFile1MajorCallback(const std::string& szItem, int Percent, bool& DoCancel) {
    if (VStatusForm) ShowStatus(VStatusForm->Label4, VStatusForm->Gauge2, szItem, Percent);
    DoCancel = platform::StopSignal() != 0;
}
void TBaseMainForm::ZipFile1MinorCallback(const std::string& szItem, int Percent, bool& DoCancel) {
    if (VStatusForm) ShowStatus(VStatusForm->Label3, VStatusForm->Gauge1, szItem, Percent);
    DoCancel = platform::StopSignal() != 0;
}
void TBaseMainForm::UnzipFile1MajorCallback(const std::string& szItem, int Percent, bool& DoCancel) {
    if (VStatusForm) ShowStatus(VStatusForm->Label4, VStatusForm->Gauge2, szItem, Percent);
    DoCancel = platform::StopSignal() != 0;
}
void TBaseMainForm::UnzipFile1MinorCallback(const std::string& szItem, int Percent, bool& DoCancel) {
    if (VStatusForm) ShowStatus(VStatusForm->Label3, VStatusForm->Gauge1, szItem, Percent);
    DoCancel = platform::StopSignal() != 0;
}

void TBaseMainForm::StatoCopia(const std::string& Destinazione, int Percent) {
    if (!VStatusForm || !VStatusForm->isVisible()) return;
    TVStatusForm::SetLabelText(VStatusForm->Label3, platform::ToDisplay(Destinazione));
    VStatusForm->Gauge1->SetProgress(Percent);
    ShowStatus(VStatusForm->Label4, VStatusForm->Gauge2, Destinazione, Percent);
}

void TBaseMainForm::MostraStatus() {
    if (!VStatusForm) return;
    VStatusForm->show();
    VStatusForm->raise();
}

void TBaseMainForm::NascondiStatus() {
    if (VStatusForm) VStatusForm->hide();
}

void TBaseMainForm::AzzeraStatus() {
    if (!VStatusForm) return;
    TVStatusForm::SetLabelText(VStatusForm->Label3, QStringLiteral("..."));
    VStatusForm->Gauge1->SetProgress(0);
    TVStatusForm::SetLabelText(VStatusForm->Label4, QStringLiteral("..."));
    VStatusForm->Gauge2->SetProgress(0);
    VStatusForm->repaint();
}

void TBaseMainForm::MessaggioCopia(bool Attivo) {
    if (!VStatusForm) return;
    TVStatusForm::SetLabelText(VStatusForm->Label1,
                               Attivo ? QStringLiteral("Copia del file in corso") : QStringLiteral("..."));
    VStatusForm->repaint();
}

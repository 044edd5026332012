/*
 * Marks an operation as running for the guard's lifetime and disables four buttons meanwhile,
 * restoring each one's earlier state at the end. A guard made while another is active acquires
 * nothing, so its destructor leaves the flag and buttons to the outer one.
 */
#include "app/TBaseMainForm.h"

TBaseMainForm::OperationGuard::OperationGuard(TBaseMainForm& form) : form_(form) {
    if (form_.operazioneInCorso_) return;
    acquired_ = true;
    form_.operazioneInCorso_ = true;
    QWidget* buttons[4] = {form_.ButtonEffettuaSalvataggio, form_.ButtonAvviaRecuperoDati, form_.ButtonEdita1,
                           form_.ButtonChiudi};
    for (int i = 0; i < 4; ++i) {
        wasEnabled_[i] = buttons[i]->isEnabled();
        buttons[i]->setEnabled(false);
    }
}

TBaseMainForm::OperationGuard::~OperationGuard() {
    if (!acquired_) return;
    // Must list the buttons in the constructor's order, because wasEnabled_ is matched by index.
    QWidget* buttons[4] = {form_.ButtonEffettuaSalvataggio, form_.ButtonAvviaRecuperoDati, form_.ButtonEdita1,
                           form_.ButtonChiudi};
    for (int i = 0; i < 4; ++i) buttons[i]->setEnabled(wasEnabled_[i]);
    form_.operazioneInCorso_ = false;
}

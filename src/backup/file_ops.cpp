#include "app/TBaseMainForm.h"

bool TBaseMainForm::CopiaFile(const std::string&, const std::string&, std::string* Errore) {
    if (Errore) *Errore = "non disponibile";
    return false;
}

void TBaseMainForm::CreaPercorsoTotale(const std::string&) {}

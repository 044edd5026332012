#include "app/TBaseMainForm.h"

bool TBaseMainForm::ConfermaRecuperoGruppo(int) { return false; }

bool TBaseMainForm::TestRecuperoGruppo(int) { return false; }

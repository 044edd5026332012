#include "app/TBaseMainForm.h"

bool TBaseMainForm::ControlloValiditaDati() { return false; }

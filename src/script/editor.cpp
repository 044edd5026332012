#include "app/TBaseMainForm.h"

void TBaseMainForm::ButtonEdita1Click() {}

void TBaseMainForm::AggiornaScript() {}

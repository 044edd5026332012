#include "app/TBaseMainForm.h"

void TBaseMainForm::ButtonAvviaRecuperoDatiClick() {}

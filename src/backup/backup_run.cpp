#include "app/TBaseMainForm.h"

void TBaseMainForm::ButtonEffettuaSalvataggioClick() {}

void TBaseMainForm::AvviaCompressione() {}

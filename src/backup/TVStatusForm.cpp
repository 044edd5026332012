#include "backup/TVStatusForm.h"

TVStatusForm::TVStatusForm(QWidget* owner) : QWidget(owner, Qt::Window) { hide(); }

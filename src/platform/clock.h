#pragma once
#include <QDate>

namespace platform {

// Today's local date; tests can fix it.
QDate Today();
// A valid date fixes "today"; an invalid one returns to the system clock.
void SetToday(QDate date);

}  // namespace platform

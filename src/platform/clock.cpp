/*
 * Keeps one process-wide date that replaces the system clock while it is valid.
 */
#include "platform/clock.h"

namespace platform {

namespace {
QDate& Fixed() {
    static QDate date;
    return date;
}
}  // namespace

QDate Today() { return Fixed().isValid() ? Fixed() : QDate::currentDate(); }

void SetToday(QDate date) { Fixed() = date; }

}  // namespace platform

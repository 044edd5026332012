/*
 * Gives the local date, or a test's date when one is set.
 */
#include "platform/clock.h"

namespace platform {

QDate Today() { return seams::Today ? seams::Today() : QDate::currentDate(); }

}  // namespace platform

#pragma once
#include <QDate>

#include "system/test_seam.h"

namespace platform {

// Today's local date.
QDate Today();

// The clock's test seams (system/test_seam.h).
namespace seams {
// The date Today gives, in place of the system clock's.
inline constinit TestSeam<QDate()> Today;
}  // namespace seams

}  // namespace platform

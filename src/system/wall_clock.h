#pragma once
#include <string>

namespace sys {

// Seconds since local midnight with hundredths, as a single: what seeds the random numbers.
float clockSeconds();

// The local date and time as YYYYMMDD-HHMMSS, for file names.
std::string timeStamp();

}  // namespace sys

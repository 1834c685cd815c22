// cardport's levelled log through the plug-in's log function: a line of level n is written
// when n is at or below the threshold InitDll32 took; lines are cut to 255 characters.
#pragma once

#include "devaccess/output_driver.h"

#include <cstdint>

namespace vq::cardport {

void set_log(devaccess::DriverLogFunction log, uint32_t threshold);
void card_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "[cardport; <step>]: <system text of error>", as the card drivers' errors are reported.
void log_system_error(int level, const char* step, uint32_t error);

}  // namespace vq::cardport

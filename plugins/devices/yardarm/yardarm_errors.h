// The error table yardarm and dinghy share: each module's "driver missing" row, the SCSI
// rows, the recorder's conditions (yardarm only), the supply, processor and panel rows, the
// recorder status rows ("TE <n>h") and the exposure and take-up rows, ending with the SCSI
// plug-ins' end entry. The retry rule of their reporter.
#pragma once

#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"

namespace vq::yardarm {

// `module` names the driver-missing row; `recorderConditions` keeps rows 0x170 to 0x17F.
std::span<const plugin::ErrorTableEntry> SharedErrorTable(const char* module, bool recorderConditions);
std::span<const plugin::ErrorTableEntry> ErrorTable();

// The codes a page is retried on (supply empty, processor warming, panels and covers, get
// ahead): a warning that D_CLEAR_ERROR sets the page up again after; everything else severe.
bool IsRetried(uint32_t errorClass, uint32_t number);
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);

}  // namespace vq::yardarm

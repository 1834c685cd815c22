// enginereport's window: the recorder status window with its fields and texts.
#pragma once

#include "tools/enginereport/engine_texts.h"
#include "tools/scsiprobe/ui/recorder_status_dialog.h"

namespace vq::enginereport::ui {

std::unique_ptr<scsiprobe::ui::RecorderStatusDialog> make_enginereport(const scsiprobe::StartOptions& options,
                                                                       const std::string& argv0,
                                                                       const EngineTexts& texts);

}  // namespace vq::enginereport::ui

// The quillon 630 download's progress: in a process with a Qt application (the shell) a
// window on its GUI thread, fed from the download thread by queued calls, whose button
// aborts the download; in a process without one (imagepage) log lines of its steps.
#pragma once

#include <memory>

#include "plugins/devices/quillon/quillon_download.h"

namespace vq::quillon {

std::unique_ptr<DownloadProgress> MakeDownloadProgress(Downloader& download);

}  // namespace vq::quillon

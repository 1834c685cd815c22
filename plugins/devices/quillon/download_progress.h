// The plug-in's one download and where its progress goes: in a process with a Qt
// application (the shell) the progress window of the library "quillon/download_window.so"
// beside the plug-in, loaded only then, so that no other process ever loads Qt through the
// plug-in; elsewhere (imagepage) log lines of its steps.
#pragma once

#include <filesystem>
#include <memory>

#include "plugins/devices/quillon/quillon_download.h"

namespace vq::quillon {

// The window library, relative to the plug-in's folder, and its one entry point: a new
// window whose button calls abort(data), or null without a Qt application. The library
// stays loaded once it is.
inline constexpr const char* DOWNLOAD_WINDOW_LIBRARY = "quillon/download_window.so";
inline constexpr const char* DOWNLOAD_WINDOW_ENTRY = "QuillonDownloadWindow";
using DownloadWindowEntry = DownloadProgress* (*)(void (*abort)(void* data), void* data);

// The progress of `download`: the window of the library in `pluginFolder` when the process
// shows Qt widgets, else log lines.
std::unique_ptr<DownloadProgress> MakeDownloadProgress(const std::filesystem::path& pluginFolder,
                                                       Downloader& download);

// The plug-in's one download, and its progress (made at the first download).
Downloader& Download();
DownloadProgress* Progress();

}  // namespace vq::quillon

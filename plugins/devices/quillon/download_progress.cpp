/*
 * Chooses where the progress of a download is shown, and holds the process's one downloader
 * together with that progress. Progress() makes it on first use through MakeDownloadProgress,
 * which tries the window library if Qt's widgets are already loaded and falls back to log lines
 * when any step of that fails. Control also runs the other way: the window's button calls back
 * into the downloader's Abort.
 */
#include "plugins/devices/quillon/download_progress.h"

#include <mutex>
#include <string>

#include "platform/module.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/framework_init.h"

namespace vq::quillon {

namespace {

// Without Qt's widgets in the process there is no Qt application to show a window on.
constexpr const char* QT_WIDGETS_LIBRARY = "libQt6Widgets.so.6";

// Opened sets both counts afresh, so one object can serve several downloads in turn.
class LoggedProgress final : public DownloadProgress {
public:
    void Opened(size_t steps) override
    {
        steps_ = steps;
        done_ = 0;
        plugin::DebugPrint(3, "quillon 630 download: %d steps\r\n", static_cast<int>(steps));
    }
    void Stepped() override
    {
        plugin::DebugPrint(4, "quillon 630 download: step %d of %d\r\n", static_cast<int>(++done_),
                           static_cast<int>(steps_));
    }
    void Closed() override { plugin::DebugPrint(3, "quillon 630 download: done\r\n"); }

private:
    size_t steps_ = 0, done_ = 0;
};

const platform::Module* WindowLibrary(const std::filesystem::path& pluginFolder)
{
    // Never unloaded once loaded: the windows it made live on.
    static std::mutex mutex;
    // The module is released from its owner into this plain pointer, so no destructor unloads it
    // at exit.
    static const platform::Module* library = nullptr;
    std::lock_guard lock(mutex);
    if (!library) {
        std::string error;
        // A failed open leaves the pointer null, so the next call tries again. After a success the
        // folder passed in no longer matters.
        library = platform::Module::open(pluginFolder / DOWNLOAD_WINDOW_LIBRARY, &error).release();
        if (!library)
            plugin::DebugPrint(1, "quillon 630 download: no progress window, %s\r\n", error.c_str());
    }
    return library;
}

// Members are destroyed in reverse order, so download goes before the progress its thread reports
// to. Swapping the two would break that.
struct PluginDownload {
    std::unique_ptr<DownloadProgress> progress;  // outlives the thread, joined first
    Downloader download;
};

PluginDownload& Plugin()
{
    static PluginDownload plugin;
    return plugin;
}

}  // namespace

std::unique_ptr<DownloadProgress> MakeDownloadProgress(const std::filesystem::path& pluginFolder,
                                                       Downloader& download)
{
    // This asks whether the library is in the process already and does not load it.
    if (platform::Module::loaded(QT_WIDGETS_LIBRARY)) {
        const platform::Module* library = WindowLibrary(pluginFolder);
        // A null library or a missing entry point both end at the log lines. The lambda captures
        // nothing, so it converts to the plain function pointer the entry takes; the downloader
        // travels as the void pointer.
        if (const auto entry = library ? library->function<DownloadWindowEntry>(DOWNLOAD_WINDOW_ENTRY) : nullptr) {
            if (DownloadProgress* window = entry([](void* d) { static_cast<Downloader*>(d)->Abort(); }, &download))
                return std::unique_ptr<DownloadProgress>(window);
        }
    }
    return std::make_unique<LoggedProgress>();
}

Downloader& Download()
{
    return Plugin().download;
}

// The choice is made once and kept: if Qt's widgets are loaded after the first call, progress
// still goes to the log.
DownloadProgress* Progress()
{
    PluginDownload& plugin = Plugin();
    if (!plugin.progress)
        plugin.progress = MakeDownloadProgress(plugin::PluginFile().parent_path(), plugin.download);
    return plugin.progress.get();
}

}  // namespace vq::quillon

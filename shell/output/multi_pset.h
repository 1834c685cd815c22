// The Multi-PSet distribution: a folder whose device is "Multi-PSet" sends each of its
// files to the target point whose TIFF tag values the file's first directory holds, or to
// the default point. The points come from the distribution file "Multi-PSet.csv"; a
// point whose folder is a monitored folder of this shell is local, and a file for it
// becomes a page here instead of being moved.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/output/monitor_folder.h"
#include "shell/output/page.h"

namespace vq::shell {

inline constexpr const char* kMultiPSetFileName = "Multi-PSet.csv";

// Dispatch modes.
inline constexpr int MULTI_PSET_MOVE = 0;
inline constexpr int MULTI_PSET_COPY = 1;
inline constexpr int MULTI_PSET_IGNORE = 2;

// The result code of a dispatch that was told to ignore the file.
inline constexpr uint32_t MULTI_PSET_IGNORED = 13;

struct TagValue {
    uint16_t tag = 0;
    std::string value;
    bool operator==(const TagValue&) const = default;
};

struct TargetPoint {
    std::string name;
    std::vector<TagValue> pairs;
    std::string folder;  // as the file gives it until validated, then absolute with a slash
    CMonitorFolder monitor;  // the monitored folder's settings when local
    bool local = false;
};

// The points of a distribution file's text in file order, each with the first target
// folder given for it; points without a folder are kept (the loader drops them).
std::vector<TargetPoint> ParseMultiPSetText(std::string_view text);

class MultiPSetHost {
public:
    virtual ~MultiPSetHost() = default;
    virtual void Log(const std::string& line) = 0;
    // A page of the file for a local target with the monitored folder's settings, or null
    // with the reason in `error` (when given).
    virtual Page* MakeLocalPage(const std::string& folder, const std::string& name, const CMonitorFolder& settings,
                                uint32_t* error) = 0;
    // The page buffer's Error folder, with its trailing slash.
    virtual std::string GetErrorFolder() = 0;
};

class CMultiPSet {
public:
    explicit CMultiPSet(MultiPSetHost& host) : m_host(host) {}

    // Reads the distribution file (a missing file defines no point) and validates its points
    // against the monitored folders (absolute Directories). The default point is kept when
    // the file defines none.
    void Load(const std::string& path, const std::vector<CMonitorFolder>& monitors);
    // As Load, from text already read.
    void LoadText(std::string_view text, const std::vector<CMonitorFolder>& monitors);

    // The page made for a local target, or null (the file moved, copied, left, or an error
    // stored in `error` when given). The line that says a page was added is logged, or put
    // into `added` when given, for the caller to log once the page is kept.
    Page* Dispatch(const std::string& folder, const std::string& name, int mode, uint32_t* error,
                   std::string* added = nullptr);
    void Log(const std::string& line) { m_host.Log(line); }
    // Nonzero on success; logs the outcome. A null point or one without a folder means the
    // Error folder.
    int MoveFileToPoint(const std::string& folder, const std::string& name, const TargetPoint* point, int mode,
                        uint32_t* error);
    // Whether the point stays in use; sets its local flag and settings when its folder is
    // one of the monitored folders.
    bool ValidateTargetPoint(TargetPoint& point, const std::vector<CMonitorFolder>& monitors);

    std::vector<TargetPoint> GetPoints();
    std::optional<TargetPoint> GetDefaultPoint();

private:
    // The point a file goes to; null for the Error folder. Called with m_lock held.
    const TargetPoint* Choose(const std::string& path, uint32_t& error);

    MultiPSetHost& m_host;
    std::mutex m_lock;
    std::vector<TargetPoint> m_points;
    std::optional<TargetPoint> m_default;
};

}  // namespace vq::shell

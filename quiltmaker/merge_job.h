// CMergeJob: one stitch job. It is itself the output image; it owns the component images,
// plans the output's geometry, resolution and strips, and builds the output strip by strip
// while each component is read ahead by its own thread and a writer thread writes the
// finished strips to a temporary file, which finally takes the output's path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quiltmaker/img.h"

namespace vq::quiltmaker {

enum StitchOperationCode : int32_t { OPERATION_DOUBLE_UP = 10, OPERATION_TEMPLATE_DOUBLE_UP = 13,
                                     OPERATION_DOUBLE_BURN = 15 };

inline constexpr int kProgressMerge = 3;

// The strip height for n components and images at most w pixels wide, the output h lines
// high, within min(32 MiB, freeMemory / 2); 0 when the output is too low for strips, -1
// when one line of the widest image does not fit its share of that budget.
int32_t PlanLinesPerStrip(int n, int32_t w, int32_t h, uint64_t freeMemory);
// Memory free for new allocations (MemAvailable of /proc/meminfo).
uint64_t AvailableMemory();
// MulDiv: a x b / c rounded half away from zero; -1 when c is 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

class CMergeJob : public CImg {
public:
    CMergeJob();
    ~CMergeJob() override;

    int SetResult(const std::string& path, int32_t width, int32_t height, int32_t compression, int32_t rotation,
                  int32_t operation);
    int AddComponent(const std::string& path, int32_t x, int32_t y, int32_t rotation, int32_t rop, int32_t polarity,
                     bool mirror);
    int SetMode(int32_t mode);
    // 0, or an error code with its text in GetError().
    int Run(ProgressCallback progress, void* context);

    size_t ComponentCount() const { return m_components.size(); }
    CImg& Component(size_t i) { return *m_components[i]; }
    int32_t LinesPerStrip() const { return m_nLinesPerStrip; }
    // Stands in for the free memory the strip plan reads (tests).
    void SetAvailableMemory(uint64_t bytes) { m_nMemoryOverride = bytes; }

private:
    int Merge(ProgressCallback progress, void* context);
    int PlanGeometry();
    int CompareResolution(const CImg& image);
    int MergeStrip(int32_t index);
    int FailStrip(size_t component);
    // A component whose file gives no image: 7350 + its number, with the file's own reason.
    int FailUnreadable(size_t component);
    // A result path that is a folder, or in one that does not exist, can take no file.
    int CheckResultPath();
    int Fail(CImg& from, int code);

    std::vector<std::unique_ptr<CImg>> m_components;
    int32_t m_nMode = 0;
    int32_t m_nLinesPerStrip = 0;
    uint64_t m_nMemoryOverride = 0;
    AbortFlag m_abort{0};
};

}  // namespace vq::quiltmaker

// CStitcherProgressSink: the shell's progress sink for one stitch job. It hands each of
// the stitcher's reports to a shell routine and answers S_FALSE when the routine wants the
// job stopped. The routine is swapped under a lock, so once SetCallback(none) has returned
// the routine is never called again, even while the stitcher still holds the sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "shell/output/img.h"
#include "shell/output/stitcher.h"

namespace vq::shell {

class CStitcherProgressSink : public IStitcherProgress {
public:
    // Count 0: the creator takes the first reference.
    CStitcherProgressSink(StitchProgressCallback routine, void* context);
    CStitcherProgressSink(const CStitcherProgressSink&) = delete;
    CStitcherProgressSink& operator=(const CStitcherProgressSink&) = delete;

    platform::HRESULT QueryInterface(const platform::IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    platform::HRESULT OnProgress(int32_t percent, int32_t operation) override;
    virtual ~CStitcherProgressSink();

    void SetCallback(StitchProgressCallback routine, void* context);

private:
    std::atomic<int32_t> m_nRefs{0};
    StitchProgressCallback m_pRoutine;
    void* m_pContext;
    std::mutex m_lock;
};

}  // namespace vq::shell

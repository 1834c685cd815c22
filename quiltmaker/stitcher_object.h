// CStitcher: the class Stitcher. Stitch runs one command on the caller's thread (its merge
// uses worker threads) and reports progress to the sinks advised; the sinks sit in slots
// whose position + 1 is their cookie, emptied but never removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/classes.h"
#include "platform/com/dispatch.h"
#include "quiltmaker/quiltmaker_lib.h"
#include "shell/output/stitcher.h"

namespace vq::quiltmaker {

class CStitcher final
    : public platform::ObjectBase<CStitcher, platform::DispatchImpl<shell::DIStitcher, QUILTMAKERLib>> {
public:
    CStitcher();
    ~CStitcher() override;

    platform::HRESULT Stitch(platform::BSTR command, platform::BSTR* message) override;
    platform::HRESULT Advise(shell::IStitcherProgress* sink, int32_t* cookie) override;
    platform::HRESULT Unadvise(int32_t cookie) override;

    // The merge job's progress callback: nonzero to go on.
    static int NotifyProgress(int32_t percent, int32_t operation, void* context);

private:
    platform::HRESULT Fail(platform::BSTR* message, platform::HRESULT hr);

    std::string m_strMessage;
    std::vector<shell::IStitcherProgress*> m_sinks;
};

}  // namespace vq::quiltmaker

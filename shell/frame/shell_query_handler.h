// CShellQueryHandler: the shell's mode flags, set while the application starts and read by
// the frame's commands, and the interpreter's "shell..." queries that answer from them.
#pragma once

#include <cstdint>
#include <string>

#include "shell/interp/interp_host.h"

namespace vq::shell {

class CShellQueryHandler : public CPSIExtHandler {
public:
    // Registers with the host singleton when there is one.
    explicit CShellQueryHandler(CPSIHost* interpreterHost);
    ~CShellQueryHandler() override;
    CShellQueryHandler(const CShellQueryHandler&) = delete;
    CShellQueryHandler& operator=(const CShellQueryHandler&) = delete;

    // A reply that does not fit the capacity in `replyLength` becomes an error reply
    // (result PSI_ERROR_REPLY); nothing is written past the capacity.
    int Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply,
                uint32_t& replyLength) override;

    CPSIHost* m_pInterpreterHost;
    CPSIHost* m_pRegisteredHost = nullptr;
    int32_t m_bEmbedded = 0;
    // The "Rop" switch; set only in stand-alone mode.
    int32_t m_bRop = 0;
    uint32_t m_nBuildTime = 0;
    std::string m_strVersion;
};

}  // namespace vq::shell

// What the input channel and the RIP input session need of the main frame: its log, its
// thread priorities, its print-file handler, the I/O settings the session is configured
// with, and closing the application.
#pragma once

#include <cstdint>

#include "shell/remote/input_interfaces.h"

namespace vq::shell {

// Thread role of the RIP input session's reader.
inline constexpr int kReaderThreadRole = 1;

// What the channel passes unchanged to the session's Configure.
struct RipSessionParams {
    uint32_t totalMemory = 0;  // "IOMemorySize"
    uint32_t blockSize = 0;    // "IOBufferSize"
    uint32_t timeout = 0;      // "IOTimeout"
    uint32_t reserved = 0;
    int threadPriority = 0;
};

class CInputFrame {
public:
    virtual ~CInputFrame();
    // A line for the shell's log.
    virtual void LogMessage(const char* text) = 0;
    virtual void LogText(const char* text, size_t length) = 0;
    // The text with the system's text for the code.
    virtual void LogSystemError(const char* text, HRESULT code) = 0;
    virtual int GetThreadPriority(int role) = 0;
    // The handler of the "Print File" stream, without a reference; null for none.
    virtual IUnknown* GetPrintFileHandler() = 0;
    // A shell configuration value ("IOMemorySize", "IOBufferSize", "IOTimeout").
    virtual uint32_t GetConfigValue(const char* name) = 0;
    // Whether COM started the shell (its embedded flag).
    virtual bool IsEmbedded() = 0;
    // Posts WM_CLOSE to the main window.
    virtual void PostClose() = 0;

    // The session's parameters from the configuration values and the reader's role.
    RipSessionParams GetSessionParams();
};

}  // namespace vq::shell

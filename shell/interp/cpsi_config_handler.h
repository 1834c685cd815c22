// The handler of the interpreter's config* operators: lets PostScript read the plug-in
// configuration database (the devices, a device's setups, and a device's or a setup's
// parameters as dictionaries) through the configuration session.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "shell/interp/interp_host.h"

namespace vq::shell {

class CShellConfigDB;

class CPSIConfigHandler : public CPSIExtHandler {
public:
    static constexpr char kErrorInfo[] = "configdevice";

    // The session is not owned.
    explicit CPSIConfigHandler(CConfigDBSession* session) : m_pSession(session) {}
    ~CPSIConfigHandler() override;

    // configenumdevices, configenumsetups, configgetdevice, configgetsetup.
    int Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply,
                uint32_t& replyLength) override;
    // Gives back a database a failed command still holds.
    void OnEndOfData() override;
    // Makes the session's waiting writers give up while a database is held.
    void OnAbort() override;

    // Holds the database for reading, waiting as long as it takes; false: none.
    bool LockConfig();
    void UnlockConfig();

    // The device a call names: the string itself, or a dictionary's "OutputDevice".
    static const char* GetDeviceName(const PSValue* argument);
    // The "PSet" string of a dictionary.
    static const char* GetSetupName(const PSValue* argument);
    // "/error (<text>; ErrInfo: configdevice; )".
    static std::string ErrorText(const char* text);

private:
    // The error reply; the database is given back; 0.
    int ReplyError(const char* text);
    // The reply within the buffer's capacity ("range check" when it does not fit); 1.
    int ReplyText(const std::string& text);
    int Answer(const std::string& command, const PSValue* argument);

    CConfigDBSession* m_pSession;
    std::mutex m_lock;  // the held database against OnAbort from another thread
    CShellConfigDB* m_pDatabase = nullptr;
    char* m_pReply = nullptr;
    uint32_t* m_pReplyLength = nullptr;
    uint32_t m_nCapacity = 0;
};

}  // namespace vq::shell

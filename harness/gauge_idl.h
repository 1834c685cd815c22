// The status manager's interface as the harness calls it: the outside server that collects
// device, job and state reports. Only the slots called are described; the others are the
// server's own.
#pragma once

#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

namespace vq::harness {

// {EBB88FA5-E46A-11D1-B295-2854A6000000}
inline constexpr platform::CLSID CLSID_StatusManager = {
    0xEBB88FA5, 0xE46A, 0x11D1, {0xB2, 0x95, 0x28, 0x54, 0xA6, 0x00, 0x00, 0x00}};

// {EBB88FA4-E46A-11D1-B295-2854A6000000}, a dual interface.
class DIStatSink : public platform::IDispatch {
public:
    static constexpr platform::IID iid = {0xEBB88FA4, 0xE46A, 0x11D1, {0xB2, 0x95, 0x28, 0x54, 0xA6, 0x00, 0x00, 0x00}};
    using Base = platform::IDispatch;

    virtual platform::HRESULT RegisterClient(platform::BSTR computer, int32_t flags, int32_t* cookie) = 0;  // 7
    virtual platform::HRESULT SetScheduleMode(int32_t token, int32_t mode) = 0;                             // 12
    virtual platform::HRESULT UnregisterClient(int32_t cookie) = 0;                                          // 13
    virtual platform::HRESULT RegisterDevice(int32_t cookie, platform::BSTR name, platform::BSTR type,
                                             platform::BSTR category, int32_t* token) = 0;  // 14
    virtual platform::HRESULT ReportJob(int32_t token, platform::BSTR job, platform::BSTR text2, int32_t value,
                                        platform::BSTR text3) = 0;  // 15
    virtual platform::HRESULT ReportFxStat(int32_t token, int32_t action, int32_t parameter,
                                           platform::BSTR text) = 0;  // 16

protected:
    ~DIStatSink() = default;
};

enum StatSinkSlot : uint16_t {
    kRegisterClient = 7,
    kSetScheduleMode = 12,
    kUnregisterClient = 13,
    kRegisterDevice = 14,
    kReportJob = 15,
    kReportFxStat = 16,
};

extern const platform::TypeLibrary kGaugeLibrary;

// Makes the interface callable across processes here: by slot, and through a typed proxy.
void register_gauge_interfaces();

}  // namespace vq::harness

namespace vq::platform {
template <>
const InterfaceInfo& interface_info<harness::DIStatSink>();
}

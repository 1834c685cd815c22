#include "harness/gauge_idl.h"

#include "platform/com/rpc/typed_proxy.h"

namespace vq::platform {
template <>
const InterfaceInfo& interface_info<harness::DIStatSink>()
{
    using harness::DIStatSink;
    static const InterfaceInfo info{
        DIStatSink::iid,
        "DIStatSink",
        nullptr,
        true,
        {
            method<&DIStatSink::RegisterClient>("RegisterClient", 1, 7, {in(VT_BSTR), in(VT_I4), out(VT_I4)}),
            method<&DIStatSink::SetScheduleMode>("SetScheduleMode", 6, 12, {in(VT_I4), in(VT_I4)}),
            method<&DIStatSink::UnregisterClient>("UnregisterClient", 7, 13, {in(VT_I4)}),
            method<&DIStatSink::RegisterDevice>("RegisterDevice", 8, 14,
                                                {in(VT_I4), in(VT_BSTR), in(VT_BSTR), in(VT_BSTR), out(VT_I4)}),
            method<&DIStatSink::ReportJob>("ReportJob", 9, 15,
                                           {in(VT_I4), in(VT_BSTR), in(VT_BSTR), in(VT_I4), in(VT_BSTR)}),
            method<&DIStatSink::ReportFxStat>("ReportFxStat", 10, 16, {in(VT_I4), in(VT_I4), in(VT_I4), in(VT_BSTR)}),
        }};
    return info;
}
}  // namespace vq::platform

namespace vq::harness {

using namespace platform;

const TypeLibrary kGaugeLibrary{{0xEBB88FA3, 0xE46A, 0x11D1, {0xB2, 0x95, 0x28, 0x54, 0xA6, 0x00, 0x00, 0x00}},
                                "GaugeLib",
                                1,
                                0,
                                {&interface_info<DIStatSink>()}};

namespace {

class StatSinkProxy final : public rpc::ProxyFace<DIStatSink> {
public:
    using ProxyFace::ProxyFace;
    HRESULT RegisterClient(BSTR computer, int32_t flags, int32_t* cookie) override
    {
        return forward<&DIStatSink::RegisterClient>(computer, flags, cookie);
    }
    HRESULT SetScheduleMode(int32_t token, int32_t mode) override
    {
        return forward<&DIStatSink::SetScheduleMode>(token, mode);
    }
    HRESULT UnregisterClient(int32_t cookie) override { return forward<&DIStatSink::UnregisterClient>(cookie); }
    HRESULT RegisterDevice(int32_t cookie, BSTR name, BSTR type, BSTR category, int32_t* token) override
    {
        return forward<&DIStatSink::RegisterDevice>(cookie, name, type, category, token);
    }
    HRESULT ReportJob(int32_t token, BSTR job, BSTR text2, int32_t value, BSTR text3) override
    {
        return forward<&DIStatSink::ReportJob>(token, job, text2, value, text3);
    }
    HRESULT ReportFxStat(int32_t token, int32_t action, int32_t parameter, BSTR text) override
    {
        return forward<&DIStatSink::ReportFxStat>(token, action, parameter, text);
    }
};

}  // namespace

void register_gauge_interfaces()
{
    rpc::register_proxy_face<StatSinkProxy>();
}

}  // namespace vq::harness

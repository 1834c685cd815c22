/*
 * Describes the streamed-input interfaces as tables of slots and parameter types and hands those
 * tables to the RPC layer, so that other processes can call the methods. Each table is a
 * function-local static, built when first asked for and returned by reference from then on.
 * RegisterJobInputInterfaces gathers them in one pass. The slot numbers are written by hand and
 * must follow the declaration order of the interfaces: a method added, removed or moved there
 * needs the same change here, or a remote call lands on a neighbouring method.
 */
#include "shell/remote/input_interfaces.h"

#include <mutex>

#include "platform/com/rpc/com_rpc.h"
#include "shell/remote/remote_slots.h"

using namespace vq::platform;
using namespace vq::shell;

namespace vq::platform {

// DISPIDs are the slots: every member has one of its own and callers by name find it.
template <>
const InterfaceInfo& interface_info<IInputStreamHandler>()
{
    using I = IInputStreamHandler;
    // Initialisation of a local static is thread-safe, and the object lasts until the program
    // ends, so the reference returned stays good for callers that keep it. The first own slot is 3
    // because IUnknown takes 0 to 2. Parameters of type IID are listed as VT_BSTR, and interface
    // pointers of whatever type as VT_UNKNOWN.
    static const InterfaceInfo info{
        I::iid, "IInputStreamHandler", nullptr, false,
        {method<&I::Reserved3>("Reserved3", 3, 3, {}),
         method<&I::Attach>("Attach", 4, 4, {in(VT_BSTR), in(VT_UNKNOWN), in(VT_UNKNOWN)}),
         method<&I::Detach>("Detach", 5, 5, {in(VT_I4)}),
         method<&I::InputStarted>("InputStarted", 6, 6, {in(VT_I4), in(VT_BSTR), in(VT_UNKNOWN)}),
         method<&I::InputEnded>("InputEnded", 7, 7, {in(VT_I4), in(VT_I4)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IInputStreamChannel>()
{
    using I = IInputStreamChannel;
    // GetStatusText needs the CoTask form because its text is allocated with CoTaskMemAlloc and is
    // no BSTR. LogText takes a plain constant string yet is listed as VT_BSTR; the cast pins the
    // exact signature that the entry is built from.
    static const InterfaceInfo info{
        I::iid, "IInputStreamChannel", nullptr, false,
        {method<&I::RequestInput>("RequestInput", 3, 3, {in(VT_BSTR), in(VT_UNKNOWN), in(VT_UNKNOWN), in(VT_I4)}),
         method<&I::CancelRequest>("CancelRequest", 4, 4,
                                   {in(VT_BSTR), in(VT_UNKNOWN), in(VT_UNKNOWN), in(VT_I4)}),
         CoTaskTextMethod<&I::GetStatusText>("GetStatusText", 5, 5),
         method<static_cast<HRESULT (I::*)(const OLECHAR*)>(&I::LogText)>("LogText", 6, 6, {in(VT_BSTR)}),
         method<&I::Reserved7>("Reserved7", 7, 7, {}),
         method<&I::AbortJob>("AbortJob", 8, 8, {out(VT_UI1)})}};
    return info;
}

}  // namespace vq::platform

namespace vq::shell {
namespace {
// The configuration input channel asks for the channel by a second identifier.
const InterfaceInfo& ChannelAltInterfaceInfo()
{
    // The lambda allows the copy to be altered before it becomes the const static, so no caller
    // can see it with the first identifier still in place.
    static const InterfaceInfo info = [] {
        // Takes a copy by value, leaving the table of the first identifier untouched. The
        // specialisation has to be declared before this use, which is why this function stands
        // after it, between two blocks of vq::platform.
        InterfaceInfo alt = interface_info<IInputStreamChannel>();
        // Only the identifier changes: name, slots and parameters stay those of the channel, so a
        // method added to the channel's table reaches both identifiers.
        alt.iid = IInputStreamChannel::iid_alt;
        return alt;
    }();
    return info;
}
}  // namespace
}  // namespace vq::shell

namespace vq::platform {

template <>
const InterfaceInfo& interface_info<IInputStreamCollection>()
{
    using I = IInputStreamCollection;
    // Numbering starts at 7 here: IUnknown takes slots 0 to 2 and IDispatch's four methods 3 to 6.
    static const InterfaceInfo info{
        I::iid, "IInputStreamCollection", nullptr, false,
        {method<&I::Reserved7>("Reserved7", 7, 7, {out(VT_UNKNOWN)}),
         method<&I::Item>("Item", 8, 8, {in(VT_I4), out(VT_UNKNOWN)}),
         method<&I::Count>("Count", 9, 9, {out(VT_I4)}),
         method<&I::Reserved10>("Reserved10", 10, 10, {in(VT_BSTR), in(VT_BSTR), out(VT_UNKNOWN)}),
         method<&I::Reserved11>("Reserved11", 11, 11, {in(VT_I4)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IInputStreamSite>()
{
    using I = IInputStreamSite;
    // The flag of OnStreamUse is a single byte in the declaration, hence VT_UI1 and not VT_I4 like
    // the other integers.
    static const InterfaceInfo info{I::iid, "IInputStreamSite", nullptr, false,
                                    {method<&I::OnStreamUse>("OnStreamUse", 3, 3, {in(VT_UNKNOWN), in(VT_UI1)}),
                                     method<&I::Reserved4>("Reserved4", 4, 4, {in(VT_I4), in(VT_I4), in(VT_I4)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IRipInputSession>()
{
    using I = IRipInputSession;
    // AbortJob has no parameter here, while the channel's method of the same name returns a byte;
    // the two entries are not interchangeable.
    static const InterfaceInfo info{
        I::iid, "IRipInputSession", nullptr, false,
        {CoTaskTextMethod<&I::GetStatusText>("GetStatusText", 3, 3),
         method<&I::GetBuffer>("GetBuffer", 4, 4, {in(VT_I4), in(VT_BSTR), out(VT_UNKNOWN)}),
         method<&I::Reserved5>("Reserved5", 5, 5, {}),
         method<&I::AbortJob>("AbortJob", 6, 6, {})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IJobDataSource>()
{
    using I = IJobDataSource;
    // The block comes back through a void pointer typed by the IID argument, and is listed as an
    // interface going out.
    static const InterfaceInfo info{
        I::iid, "IJobDataSource", nullptr, false,
        {method<&I::GetNextBlock>("GetNextBlock", 3, 3, {in(VT_I4), in(VT_BSTR), out(VT_UNKNOWN)}),
         method<&I::SkipToEndOfJob>("SkipToEndOfJob", 4, 4, {})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IJobResponseSink>()
{
    using I = IJobResponseSink;
    // The reverse direction of GetNextBlock: the block is an interface going in, so the last
    // parameter is in and not out.
    static const InterfaceInfo info{
        I::iid, "IJobResponseSink", nullptr, false,
        {method<&I::PutResponse>("PutResponse", 3, 3, {in(VT_I4), in(VT_BSTR), in(VT_UNKNOWN)}),
         method<&I::DiscardResponses>("DiscardResponses", 4, 4, {})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IMembufferManager>()
{
    using I = IMembufferManager;
    // Structures have no variant type of their own and are listed as VT_BYTES, so their memory
    // layout is part of the contract.
    static const InterfaceInfo info{
        I::iid, "IMembufferManager", nullptr, false,
        {method<&I::GetProperties>("GetProperties", 3, 3, {out(VT_BYTES)}),
         method<&I::SetProperties>("SetProperties", 4, 4, {in(VT_BYTES)}),
         method<&I::Commit>("Commit", 5, 5, {}),
         method<&I::Decommit>("Decommit", 6, 6, {}),
         method<&I::GetBuffer>("GetBuffer", 7, 7, {in(VT_I4), in(VT_BSTR), out(VT_UNKNOWN)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IMembuffer>()
{
    using I = IMembuffer;
    // GetData and GetDataArea both fill a MembufferData, GetInfo and SetInfo use a MembufferInfo;
    // all four are plain bytes to this table.
    static const InterfaceInfo info{I::iid, "IMembuffer", nullptr, false,
                                    {method<&I::GetData>("GetData", 3, 3, {out(VT_BYTES)}),
                                     method<&I::GetDataArea>("GetDataArea", 4, 4, {out(VT_BYTES)}),
                                     method<&I::GetInfo>("GetInfo", 5, 5, {out(VT_BYTES)}),
                                     method<&I::SetInfo>("SetInfo", 6, 6, {in(VT_BYTES)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IInputStream>()
{
    using I = IInputStream;
    // The two halves of a property share one DISPID and differ in slot: Name is DISPID 7 with its
    // getter in slot 7 and its putter in slot 8. The next property therefore starts at 9, and
    // DISPID 8 is not used.
    static const InterfaceInfo info{
        I::iid, "IInputStream", nullptr, true,
        {method<&I::get_Name>("Name", 7, 7, {retval(VT_BSTR)}, MemberKind::Get),
         method<&I::put_Name>("Name", 7, 8, {in(VT_BSTR)}, MemberKind::Put),
         method<&I::get_Text2>("Text2", 9, 9, {retval(VT_BSTR)}, MemberKind::Get),
         method<&I::put_Text2>("Text2", 9, 10, {in(VT_BSTR)}, MemberKind::Put),
         method<&I::get_Setup>("Setup", 11, 11, {retval(VT_BSTR)}, MemberKind::Get),
         method<&I::put_Setup>("Setup", 11, 12, {in(VT_BSTR)}, MemberKind::Put),
         method<&I::IsEnabled>("IsEnabled", 13, 13, {retval(VT_I2)}),
         method<&I::SetState>("SetState", 14, 14, {in(VT_I4)}),
         method<&I::GetHandler>("GetHandler", 15, 15, {retval(VT_UNKNOWN)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IInputStream2>()
{
    using I = IInputStream2;
    // Names IInputStream's table as its base and lists only the added members, continuing at slot
    // 16 after GetHandler in 15. The putter comes first here, unlike in the base's properties.
    static const InterfaceInfo info{
        I::iid, "IInputStream2", &interface_info<IInputStream>(), true,
        {method<&I::put_HandlerName>("HandlerName", 16, 16, {in(VT_BSTR)}, MemberKind::Put),
         method<&I::get_HandlerName>("HandlerName", 16, 17, {retval(VT_BSTR)}, MemberKind::Get)}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IStreamTemplate>()
{
    using I = IStreamTemplate;
    // Property getters without putters, so each has a DISPID equal to its slot.
    static const InterfaceInfo info{I::iid, "IStreamTemplate", nullptr, false,
                                    {method<&I::get_Form>("Form", 3, 3, {retval(VT_BSTR)}, MemberKind::Get),
                                     method<&I::get_DefaultParams>("DefaultParams", 4, 4, {retval(VT_BSTR)},
                                                                   MemberKind::Get)}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IERipInputEvents>()
{
    using I = IERipInputEvents;
    static const InterfaceInfo info{I::iid, "IERipInputEvents", nullptr, false,
                                    {method<&I::OnInputEvent>("OnInputEvent", 3, 3, {in(VT_I4), in(VT_I4)})}};
    return info;
}

}  // namespace vq::platform

namespace vq::shell {

// IERipInput has no interface_info specialisation among those above; its tables come from these
// two functions and join the same registration list.
const InterfaceInfo& ERipInputInterfaceInfo();
const InterfaceInfo& ERipInputAltInterfaceInfo();

void RegisterJobInputInterfaces()
{
    // Callers arriving together wait until the first has finished, so the interfaces are
    // registered when any call returns. Should a registration throw, the flag stays unset and the
    // next call starts again from the head of the list.
    static std::once_flag once;
    std::call_once(once, [] {
        // A new interface needs an entry here besides its table. The pointers may outlive the
        // loop, as the tables they point to are not temporaries.
        for (const InterfaceInfo* info :
             {&interface_info<IInputStreamHandler>(), &interface_info<IInputStreamChannel>(),
              &ChannelAltInterfaceInfo(),
              &interface_info<IInputStreamCollection>(), &interface_info<IInputStreamSite>(),
              &interface_info<IRipInputSession>(), &interface_info<IJobDataSource>(),
              &interface_info<IJobResponseSink>(), &interface_info<IMembufferManager>(),
              &interface_info<IMembuffer>(), &interface_info<IInputStream>(), &interface_info<IInputStream2>(),
              &interface_info<IStreamTemplate>(), &interface_info<IERipInputEvents>(), &ERipInputInterfaceInfo(),
              &ERipInputAltInterfaceInfo()})
            rpc::register_remote_interface(*info);
    });
}

}  // namespace vq::shell

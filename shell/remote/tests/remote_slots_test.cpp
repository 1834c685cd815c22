// The job-input interfaces called through their rows, as a stub in this process serves a
// call from another one: arguments in VARIANTs of the rows' types.
#include "shell/remote/remote_slots.h"

#include <gtest/gtest.h>

#include "platform/com/rpc/com_rpc.h"
#include "shell/remote/membuffer_manager.h"

namespace vq::shell {
namespace {

using namespace vq::platform;

// Calls COM methods by name through their interface description instead of the vtable, with
// arguments and results in an array of VARIANTs that is cleared when it goes out of scope.
// CallByName finds the row, prepares the outputs and runs it. The tests use this to compare block
// pool calls with direct ones and to check how texts come back, and then check the slot numbers of
// the registered interfaces.
struct Args {
    VARIANT v[MethodInfo::kMaxParams];
    Args()
    {
        for (auto& a : v)
            VariantInit(&a);
    }
    ~Args()
    {
        for (auto& a : v)
            VariantClear(&a);
    }
};

// Calls `name` of interface I on `object` the way a stub does: outputs start empty of
// their declared type.
template <class I>
HRESULT CallByName(I* object, const char16_t* name, Args& args)
{
    const MethodInfo* m = find_method(interface_info<I>(), name);
    if (!m)
        return DISP_E_MEMBERNOTFOUND;
    // Only outputs get their type here. Inputs must already be filled in by the test, at the index
    // the parameter has in the row.
    for (int i = 0; i < m->param_count; ++i)
        if (m->params[i].flags & PARAMFLAG_FOUT)
            args.v[i].vt = m->params[i].vt;
    return m->call(static_cast<I*>(object), args.v);
}

TEST(RemoteSlots, TheBlockPoolAndItsBlocksThroughTheirRows)
{
    ComPtr<CMembufferManager> pool = make_com<CMembufferManager>();
    IMembufferManager* manager = pool.get();

    Args set;
    // Three little-endian 32-bit values: 3, then 0 1 0 0, which is 1 * 256 = 256, then 1.
    const std::vector<uint8_t> properties = {3, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0};  // 3 blocks of 256
    set.v[0] = ByteVector(properties.data(), 12);
    ASSERT_EQ(CallByName(manager, u"SetProperties", set), S_OK);
    Args commit;
    ASSERT_EQ(CallByName(manager, u"commit", commit), S_OK);  // names in any case
    Args get;
    ASSERT_EQ(CallByName(manager, u"GetProperties", get), S_OK);
    EXPECT_EQ(BytesOf(get.v[0]), properties);

    Args take;
    take.v[0].vt = VT_I4;
    take.v[0].lVal = 1;
    take.v[1].vt = VT_BSTR;
    // The interface id travels as text in a BSTR. The VARIANT owns that string, and the destructor
    // of Args frees it.
    take.v[1].bstrVal = bstr_from_ansi(guid_to_string(IMembuffer::iid));
    ASSERT_EQ(CallByName(manager, u"GetBuffer", take), S_OK);
    ASSERT_EQ(take.v[2].vt, VT_UNKNOWN);
    ComPtr<IMembuffer> block;
    // The output is a plain IUnknown, so the block's own interface has to be asked for. That gives
    // the ComPtr a reference apart from the one the VARIANT releases.
    ASSERT_EQ(take.v[2].punkVal->QueryInterface(IMembuffer::iid, block.put_void()), S_OK);
    EXPECT_EQ(pool->GetBlocksInUse(), 1u);

    // The record goes field by field, little endian.
    Args info;
    // Five 32-bit values: 5, 2, 1, 0 and 1. The direct GetInfo below must show the first as
    // length, the second as read offset, the third as end of data and the last as text.
    const std::vector<uint8_t> record = {5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    info.v[0] = ByteVector(record.data(), 20);
    ASSERT_EQ(CallByName(block.get(), u"SetInfo", info), S_OK);
    MembufferInfo direct{};
    block->GetInfo(&direct);
    EXPECT_EQ(direct.length, 5u);
    EXPECT_EQ(direct.readOffset, 2u);
    EXPECT_EQ(direct.endOfData, 1u);
    EXPECT_EQ(direct.text, 1u);
    Args back;
    ASSERT_EQ(CallByName(block.get(), u"GetInfo", back), S_OK);
    EXPECT_EQ(BytesOf(back.v[0]), record);

    // A record of the wrong size reaches the method as none.
    Args shorter;
    // One byte short of the 20 that were accepted above; the call must return a failure code,
    // which is a negative HRESULT.
    shorter.v[0] = ByteVector(record.data(), 19);
    EXPECT_LT(CallByName(block.get(), u"SetInfo", shorter), 0);

    MembufferData area{};
    block->GetDataArea(&area);
    // Written straight into the block's memory, so the length of 5 and the read offset of 2 set
    // earlier still hold. Reading therefore skips "ab" and starts at "c", and 5 - 2 = 3 bytes are
    // unread: "cde".
    std::memcpy(area.address, "abcdefg", 7);
    Args data;
    ASSERT_EQ(CallByName(block.get(), u"GetData", data), S_OK);  // from the read offset
    const std::vector<uint8_t> unread = BytesOf(data.v[0]);
    // Checked with an assertion that ends the test, because the next line reads three bytes from
    // the vector.
    ASSERT_GE(unread.size(), 3u);
    EXPECT_EQ(std::string(unread.begin(), unread.begin() + 3), "cde");
}

// Texts come back as BSTRs whichever allocator the method used: a BSTR out-parameter and a
// CoTaskMemAlloc text are the same C++ type, and each must be freed by its own allocator.
class TextObject final : public ObjectBase<TextObject, IStreamTemplate, IRipInputSession> {
public:
    HRESULT get_Form(BSTR* form) override
    {
        *form = bstr_from_ansi("form");
        return S_OK;
    }
    HRESULT get_DefaultParams(BSTR* params) override
    {
        *params = nullptr;
        // Success with a null text: the caller must get a null BSTR back, not an error.
        return S_OK;
    }
    HRESULT GetStatusText(OLECHAR** text) override
    {
        static const char16_t kText[] = u"busy";
        *text = static_cast<OLECHAR*>(CoTaskMemAlloc(sizeof kText));
        // sizeof counts bytes and includes the terminator: 5 units of 2 bytes make 10, so the copy
        // ends in a zero.
        std::memcpy(*text, kText, sizeof kText);
        return S_OK;
    }
    HRESULT GetBuffer(uint32_t, const IID&, void**) override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT AbortJob() override { return E_NOTIMPL; }
};

TEST(RemoteSlots, TextsOfEitherAllocatorComeBackAsBstrs)
{
    ComPtr<TextObject> object = make_com<TextObject>();
    Args form;
    // The object has two interfaces, and the pointer's static type picks whose rows are searched.
    // Without the cast, the template would look for rows of TextObject itself.
    ASSERT_EQ(CallByName(static_cast<IStreamTemplate*>(object.get()), u"Form", form), S_OK);
    ASSERT_EQ(form.v[0].vt, VT_BSTR);
    EXPECT_EQ(wide_to_ansi(bstr_view(form.v[0].bstrVal)), "form");
    Args none;
    ASSERT_EQ(CallByName(static_cast<IStreamTemplate*>(object.get()), u"DefaultParams", none), S_OK);
    EXPECT_EQ(none.v[0].bstrVal, nullptr);
    Args status;
    ASSERT_EQ(CallByName(static_cast<IRipInputSession*>(object.get()), u"GetStatusText", status), S_OK);
    ASSERT_EQ(status.v[0].vt, VT_BSTR);
    EXPECT_EQ(wide_to_ansi(bstr_view(status.v[0].bstrVal)), "busy");
}

TEST(RemoteSlots, EveryInterfaceHasItsMethodsInSlotOrder)
{
    // Has to come before the lookups below, which search the registered interfaces by id.
    RegisterJobInputInterfaces();
    struct Case {
        IID iid;
        const char* first;
        uint16_t firstSlot;
        const char* last;
        uint16_t lastSlot;
    };
    // Slots 0 to 2 belong to IUnknown, so no row here starts below 3. An interface that extends
    // another carries on from it: IInputStream ends at 15 and IInputStream2 starts at 16. Where an
    // interface has a second id, both ids must lead to the same first and last methods.
    const Case cases[] = {
        {IInputStreamHandler::iid, "Reserved3", 3, "InputEnded", 7},
        {IInputStreamChannel::iid, "RequestInput", 3, "AbortJob", 8},
        {IInputStreamChannel::iid_alt, "RequestInput", 3, "AbortJob", 8},
        {IInputStreamCollection::iid, "Reserved7", 7, "Reserved11", 11},
        {IInputStreamSite::iid, "OnStreamUse", 3, "Reserved4", 4},
        {IRipInputSession::iid, "GetStatusText", 3, "AbortJob", 6},
        {IJobDataSource::iid, "GetNextBlock", 3, "SkipToEndOfJob", 4},
        {IJobResponseSink::iid, "PutResponse", 3, "DiscardResponses", 4},
        {IMembufferManager::iid, "GetProperties", 3, "GetBuffer", 7},
        {IMembuffer::iid, "GetData", 3, "SetInfo", 6},
        {IInputStream::iid, "Name", 7, "GetHandler", 15},
        {IInputStream2::iid, "HandlerName", 16, "HandlerName", 17},
        {IStreamTemplate::iid, "Form", 3, "DefaultParams", 4},
        {IERipInputEvents::iid, "OnInputEvent", 3, "OnInputEvent", 3},
        {IERipInput::iid, "OpenSession", 3, "Invoke", 20},
        {IERipInput::iid_alt, "OpenSession", 3, "Invoke", 20},
    };
    for (const Case& c : cases) {
        const InterfaceInfo* info = rpc::find_remote_interface(c.iid);
        ASSERT_NE(info, nullptr) << guid_to_string(c.iid);
        // An empty list would make front and back below undefined, so the test stops here.
        ASSERT_FALSE(info->methods.empty()) << info->name;
        EXPECT_STREQ(info->methods.front().name, c.first) << info->name;
        EXPECT_EQ(info->methods.front().slot, c.firstSlot) << info->name;
        EXPECT_STREQ(info->methods.back().name, c.last) << info->name;
        EXPECT_EQ(info->methods.back().slot, c.lastSlot) << info->name;
        // With both ends fixed above, steps of exactly one rule out gaps, repeats and swapped slot
        // numbers: 3 to 6 can only be four rows. A list with a single method skips the loop.
        for (size_t i = 1; i < info->methods.size(); ++i)
            EXPECT_EQ(info->methods[i].slot, info->methods[i - 1].slot + 1) << info->name << " " << i;
    }
}

}  // namespace
}  // namespace vq::shell

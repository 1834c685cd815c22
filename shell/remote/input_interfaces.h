// The interfaces of streamed job input: the channel and its streams, the stream handlers,
// the RIP input session, the block pools and their blocks, and the handler templates.
// Slots follow the declaration order after IUnknown's three.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

namespace vq::shell {

using platform::BSTR;
using platform::HRESULT;
using platform::IID;
using platform::IUnknown;
using platform::CLSID;

// The session's own failures as handlers report them.
inline constexpr HRESULT E_RIPINPUT_TIMEOUT = platform::make_hresult(0x80040200);
// Differs from E_RIPINPUT_TIMEOUT in the last digit only. Both have the failure bit set, so a
// plain failure test cannot tell a wait that ran out from a session that is not there; compare the
// exact value.
inline constexpr HRESULT E_RIPINPUT_NOSESSION = platform::make_hresult(0x80040201);

// Test for this value before converting a timeout: taken as seconds and multiplied by 1000 in 32
// bits, it would wrap to 4294966296 and become a finite wait.
inline constexpr uint32_t INFINITE_TIMEOUT = 0xFFFFFFFF;

// Five words of a block's state.
struct MembufferInfo {
    // Counts from the start of the data area, not from readOffset: with length 300 and readOffset
    // 100, 200 bytes are still unread.
    uint32_t length;      // bytes of data in the block
    uint32_t readOffset;  // bytes a reader of responses has taken
    // Separate from close: one ends a job's data, the other the whole request, so a reader has to
    // look at both.
    uint32_t endOfData;   // nonzero: ends the job's data (or output)
    uint32_t close;       // nonzero: ends the request
    uint32_t text;        // nonzero: the block holds a job file's path
};
// Five 32-bit words make 20 bytes, with text as the last at 4 * 4 = 16. The structure crosses
// interfaces as plain bytes, so a word added or widened would break the other side; the build
// stops here instead.
static_assert(sizeof(MembufferInfo) == 20 && offsetof(MembufferInfo, text) == 16);

struct MembufferProperties {
    uint32_t count;
    uint32_t size;
    uint32_t alignment;
};
// Three 32-bit words without padding, passed as plain bytes like MembufferInfo.
static_assert(sizeof(MembufferProperties) == 12);

// An address and the bytes from there.
struct MembufferData {
    // Points into the block and carries no reference, so whoever uses it must keep the block
    // itself referenced. The pointer makes the structure's size depend on the platform, 8 bytes in
    // 32-bit programs and 16 in 64-bit ones, so it has no size check like the two above.
    uint8_t* address;
    uint32_t size;
};

class IMembuffer : public IUnknown {
public:
    static constexpr IID iid = {0x83DFB780, 0xF975, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IUnknown;
    // The unread data: start plus read offset, and the room from there to the end.
    virtual HRESULT GetData(MembufferData* data) = 0;
    // The whole data area and its capacity.
    virtual HRESULT GetDataArea(MembufferData* data) = 0;
    // Needed beside GetData, whose size is room and not data. In a block of 4096 bytes with
    // readOffset 100 and length 300, GetData gives 3996 bytes, of which only the first 200 hold
    // anything to read.
    virtual HRESULT GetInfo(MembufferInfo* info) = 0;
    virtual HRESULT SetInfo(const MembufferInfo* info) = 0;

protected:
    // Protected, so that nobody can delete a block through the interface; its life ends through
    // Release. It is deliberately not virtual either: a virtual destructor would add entries to
    // the method table and shift the slots. The same holds for the other interfaces here.
    ~IMembuffer() = default;
};

class IMembufferManager : public IUnknown {
public:
    static constexpr IID iid = {0x83DFB782, 0xF975, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IUnknown;
    virtual HRESULT GetProperties(MembufferProperties* properties) = 0;
    virtual HRESULT SetProperties(const MembufferProperties* properties) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    // Waits up to `timeout` seconds (INFINITE_TIMEOUT: for ever) for a free block.
    virtual HRESULT GetBuffer(uint32_t timeout, const IID& iid, void** block) = 0;

protected:
    ~IMembufferManager() = default;
};
// The class to create, not an interface to ask for: it differs from IMembufferManager's identifier
// in one digit, 783 against 782, and the two are easily confused.
inline constexpr CLSID CLSID_MembufferManager = {0x83DFB783, 0xF975, 0x11D0,
                                                 {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};

// The pulling half of a handler: the session's reader calls it for the next block of job data.
// ERipInputObj implements it together with IJobResponseSink, which takes the blocks going the
// other way.
class IJobDataSource : public IUnknown {
public:
    static constexpr IID iid = {0x45EF21C2, 0xF977, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IUnknown;
    virtual HRESULT GetNextBlock(uint32_t timeout, const IID& iid, void** block) = 0;
    virtual HRESULT SkipToEndOfJob() = 0;

protected:
    ~IJobDataSource() = default;
};

class IJobResponseSink : public IUnknown {
public:
    static constexpr IID iid = {0x45EF21C1, 0xF977, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IUnknown;
    // The pointer is typed as IUnknown, and the IID beside it says which interface is meant.
    virtual HRESULT PutResponse(uint32_t timeout, const IID& iid, IUnknown* block) = 0;
    virtual HRESULT DiscardResponses() = 0;

protected:
    ~IJobResponseSink() = default;
};

class IRipInputSession : public IUnknown {
public:
    static constexpr IID iid = {0x2105F401, 0xFDFF, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IUnknown;
    // The text comes from CoTaskMemAlloc.
    virtual HRESULT GetStatusText(platform::OLECHAR** text) = 0;
    // Same parameters as IMembufferManager::GetBuffer, but slot 4 here and slot 7 there, so one
    // interface cannot be used in place of the other.
    virtual HRESULT GetBuffer(uint32_t timeout, const IID& iid, void** block) = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT AbortJob() = 0;

protected:
    ~IRipInputSession() = default;
};

// Needed because the two types refer to each other: a stream returns its handler, and the handler
// is attached with a stream.
class IInputStreamHandler;

// Derives from IDispatch, so its own methods begin at slot 7, where those of the interfaces
// directly under IUnknown begin at 3.
class IInputStream : public platform::IDispatch {
public:
    static constexpr IID iid = {0x2105F404, 0xFDFF, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = platform::IDispatch;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_Text2(BSTR* text) = 0;
    virtual HRESULT put_Text2(BSTR text) = 0;
    virtual HRESULT get_Setup(BSTR* setup) = 0;
    virtual HRESULT put_Setup(BSTR setup) = 0;
    // A 16-bit number, listed as VT_I2 and not as a Boolean type, so script callers receive an
    // integer.
    virtual HRESULT IsEnabled(int16_t* enabled) = 0;
    // 1 opens; anything else closes (-1: the stream is being destroyed).
    virtual HRESULT SetState(int32_t state) = 0;
    // By COM's rules the pointer returned carries a reference that the caller must release.
    virtual HRESULT GetHandler(IInputStreamHandler** handler) = 0;

protected:
    ~IInputStream() = default;
};

// Extends IInputStream at the end, so slots 0 to 15 are the same in both and code written for the
// older interface works on the newer one.
class IInputStream2 : public IInputStream {
public:
    static constexpr IID iid = {0xAA414780, 0x7380, 0x11D4, {0xAB, 0x42, 0x00, 0xC0, 0x4F, 0x99, 0x11, 0xD9}};
    using Base = IInputStream;
    // The putter stands before the getter, giving slots 16 and 17 in that order. Sorting the pair
    // like the properties of IInputStream would make remote readers call the setter.
    virtual HRESULT put_HandlerName(BSTR name) = 0;
    virtual HRESULT get_HandlerName(BSTR* name) = 0;

protected:
    ~IInputStream2() = default;
};

// What a stream calls on the object behind it. Attach hands over the channel and the stream,
// InputStarted lends the input session for one request, InputEnded takes it back, and Detach ends
// the connection.
class IInputStreamHandler : public IUnknown {
public:
    static constexpr IID iid = {0x2105F400, 0xFDFF, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IUnknown;
    // The number in a reserved method's name is its slot. These placeholders must stay, since
    // removing one would move every method after it.
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Attach(const IID& iid, IUnknown* channel, IInputStream2* stream) = 0;
    virtual HRESULT Detach(int32_t destroyed) = 0;
    // The cookie is the one given to RequestInput, which lets a handler tell the start of its
    // present request from that of an earlier one.
    virtual HRESULT InputStarted(uint32_t cookie, const IID& iid, IUnknown* session) = 0;
    virtual HRESULT InputEnded(uint32_t cookie, HRESULT reason) = 0;

protected:
    ~IInputStreamHandler() = default;
};

class IInputStreamChannel : public IUnknown {
public:
    static constexpr IID iid = {0x2105F402, 0xFDFF, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    // The identifier the configuration input channel asks for.
    static constexpr IID iid_alt = {0x243154B4, 0x13CD, 0x11D3, {0x80, 0x18, 0x00, 0xC0, 0x4F, 0x72, 0xC7, 0xD6}};
    using Base = IUnknown;
    // Handler, stream and cookie together identify the request; CancelRequest takes the same
    // three, so the requester has to keep them until the input has started or been cancelled.
    virtual HRESULT RequestInput(const IID& iid, IInputStreamHandler* handler, IInputStream2* stream,
                                 uint32_t cookie) = 0;
    virtual HRESULT CancelRequest(const IID& iid, IInputStreamHandler* handler, IInputStream2* stream,
                                  uint32_t cookie) = 0;
    // The text comes from CoTaskMemAlloc.
    virtual HRESULT GetStatusText(platform::OLECHAR** text) = 0;
    virtual HRESULT LogText(const platform::OLECHAR* text) = 0;
    virtual HRESULT Reserved7() = 0;
    virtual HRESULT AbortJob(uint8_t* aborted) = 0;

protected:
    ~IInputStreamChannel() = default;
};

class IInputStreamCollection : public platform::IDispatch {
public:
    static constexpr IID iid = {0x2105F403, 0xFDFF, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = platform::IDispatch;
    virtual HRESULT Reserved7(IUnknown** item) = 0;
    // Returns the newer stream interface, already typed, so there is no IID argument as there is
    // with the blocks.
    virtual HRESULT Item(int32_t index, IInputStream2** stream) = 0;
    virtual HRESULT Count(int32_t* count) = 0;
    virtual HRESULT Reserved10(BSTR a, BSTR b, IInputStream2** c) = 0;
    virtual HRESULT Reserved11(int32_t a) = 0;

protected:
    ~IInputStreamCollection() = default;
};

class IInputStreamSite : public IUnknown {
public:
    static constexpr IID iid = {0xA5F11E60, 0x51A2, 0x11D2, {0xAD, 0x67, 0x00, 0xA0, 0x24, 0xC8, 0xB4, 0xB4}};
    using Base = IUnknown;
    // A whole stream is named in the call because one site can serve several of them.
    virtual HRESULT OnStreamUse(IInputStream2* stream, uint8_t inUse) = 0;
    virtual HRESULT Reserved4(int32_t a, int32_t b, int32_t c) = 0;

protected:
    ~IInputStreamSite() = default;
};

class IStreamTemplate : public IUnknown {
public:
    static constexpr IID iid = {0xDB925F50, 0x0E75, 0x11D1, {0x87, 0x57, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IUnknown;
    virtual HRESULT get_Form(BSTR* form) = 0;
    virtual HRESULT get_DefaultParams(BSTR* params) = 0;

protected:
    ~IStreamTemplate() = default;
};

// Standard persistence faces that stream handlers and streams offer.
class IPersistMemory : public IUnknown {
public:
    static constexpr IID iid = {0xBD1AE5E0, 0xA6AE, 0x11CE, {0xBD, 0x37, 0x50, 0x42, 0x00, 0xC1, 0x00, 0x00}};
    using Base = IUnknown;
    // Declared here directly and not inherited from a common base, yet still in slot 3. An object
    // that derives from this and from IPersistStreamInit, as ERipInputObj does, satisfies both
    // with one override wherever the signatures agree.
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    virtual HRESULT IsDirty() = 0;
    // Load and Save have other parameters than in IPersistStreamInit, so an object offering both
    // needs a separate overload for each.
    virtual HRESULT Load(const void* data, uint32_t size) = 0;
    virtual HRESULT Save(void* data, int32_t clearDirty, uint32_t size) = 0;
    virtual HRESULT GetSizeMax(uint64_t* size) = 0;
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistMemory() = default;
};

class IPersistStorage : public IUnknown {
public:
    static constexpr IID iid = {0x0000010A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    using Base = IUnknown;
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    virtual HRESULT IsDirty() = 0;
    // Comes before Load and takes a storage, whereas InitNew is last and without parameters in the
    // two sibling interfaces; the three tables do not line up beyond IsDirty.
    virtual HRESULT InitNew(IUnknown* storage) = 0;
    virtual HRESULT Load(IUnknown* storage) = 0;
    virtual HRESULT Save(IUnknown* storage, int32_t sameAsLoad) = 0;
    virtual HRESULT SaveCompleted(IUnknown* storage) = 0;
    virtual HRESULT HandsOffStorage() = 0;

protected:
    ~IPersistStorage() = default;
};

class IERipInputEvents : public IUnknown {
public:
    static constexpr IID iid = {0x71499640, 0x37B5, 0x11D2, {0xAD, 0x57, 0x00, 0xA0, 0x24, 0xC8, 0xB4, 0xB4}};
    using Base = IUnknown;
    // A sink can live in another process, so the call may last until that client answers. The
    // codes are the kEvent constants declared with ERipInputObj.
    virtual HRESULT OnInputEvent(int32_t code, int32_t value) = 0;

protected:
    ~IERipInputEvents() = default;
};

// The job-input client's interface. Slots 17 to 20 have IDispatch's shape without deriving
// from it.
class IERipInput : public IUnknown {
public:
    static constexpr IID iid = {0x1EDF11D0, 0x2B2C, 0x11D2, {0xAD, 0x4E, 0x00, 0xA0, 0x24, 0xC8, 0xB4, 0xB4}};
    // The second identifier of the same interface.
    static constexpr IID iid_alt = {0x619CAB30, 0xB64C, 0x11D2, {0xAD, 0xC3, 0x00, 0xA0, 0x24, 0xC8, 0xB4, 0xB4}};
    using Base = IUnknown;
    // The id written here is what the client passes to the write, read, stop and close calls that
    // follow; a call with the id of a session no longer current is refused.
    virtual HRESULT OpenSession(int32_t reserved, int32_t* id) = 0;
    // The id from this call is a pending one. It goes to CompleteOpen, which writes the id of the
    // session itself.
    virtual HRESULT OpenSessionAsync(int32_t reserved, const IID& iid, IUnknown* sink, int32_t* id) = 0;
    virtual HRESULT CompleteOpen(int32_t pendingId, int32_t* id) = 0;
    virtual HRESULT ReleaseEvents(int32_t reserved) = 0;
    virtual HRESULT CloseSession(int32_t id) = 0;
    virtual HRESULT Reserved8(int32_t a, int32_t b) = 0;
    virtual HRESULT Reserved9(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) = 0;
    virtual HRESULT WriteData(int32_t id, uint32_t length, const uint8_t* data) = 0;
    virtual HRESULT WriteText(int32_t id, BSTR text) = 0;
    virtual HRESULT EndOfData(int32_t id) = 0;
    // `length` is the buffer's size in and the bytes copied out.
    virtual HRESULT ReadResponse(int32_t id, uint32_t* length, uint8_t* buffer, int32_t* end) = 0;
    // The cookie written here is the only handle for Unadvise, so the client has to keep it for as
    // long as the sink is registered.
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(uint32_t cookie) = 0;
    virtual HRESULT StopSession(int32_t id) = 0;
    // IDispatch keeps this method in slot 3, which is OpenSession here. A pointer to this
    // interface must therefore never be cast to IDispatch, or asking for the type count would open
    // a session.
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, platform::LCID locale, platform::ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const IID& reserved, platform::OLECHAR** names, uint32_t count,
                                  platform::LCID locale, platform::DISPID* ids) = 0;
    virtual HRESULT Invoke(platform::DISPID member, const IID& reserved, platform::LCID locale, uint16_t flags,
                           platform::DISPPARAMS* params, platform::VARIANT* result, platform::EXCEPINFO* exception,
                           uint32_t* argError) = 0;

protected:
    ~IERipInput() = default;
};

// IPersistMemory's sibling for stream initialisation.
class IPersistStreamInit : public IUnknown {
public:
    static constexpr IID iid = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};
    using Base = IUnknown;
    // The six methods take slots 3 to 8 in the same order as IPersistMemory's, but Load and Save
    // there expect memory and a size where these expect a stream.
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IUnknown* stream) = 0;
    virtual HRESULT Save(IUnknown* stream, int32_t clearDirty) = 0;
    virtual HRESULT GetSizeMax(uint64_t* size) = 0;
    virtual HRESULT InitNew() = 0;

protected:
    ~IPersistStreamInit() = default;
};

// Makes the job-input interfaces callable by slot from other processes (their stubs find
// the methods through these registrations). Once per program; later calls do nothing.
void RegisterJobInputInterfaces();

// The stream-handler category.
inline constexpr platform::GUID CATID_StreamHandler = {0xE66ED6D0, 0x082B, 0x11D1,
                                             {0xAC, 0xD1, 0x00, 0xA0, 0x24, 0xC8, 0xB4, 0xB4}};

}  // namespace vq::shell

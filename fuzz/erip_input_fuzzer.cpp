// The job-input object driven in process as a client drives it: the input is a script of
// calls (open, open with a sink and complete, write data, write a path, end of data, read
// responses, stop, close, advise) with session numbers, lengths and bytes from the input,
// beside what the channel and the interpreter's reader do (start or end the input, take
// the job's blocks, put responses, skip to the end of the job), and the byte calls through
// the interface's rows as a remote client's arguments reach them. No call may crash or
// hang; data written into an open input reaches the reader as written, and a client never
// reads more than its buffer holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/registry.h"
#include "shell/base/registry_settings.h"
#include "shell/remote/block_queue.h"
#include "shell/remote/erip_input_obj.h"
#include "shell/remote/membuffer_manager.h"
#include "shell/remote/remote_slots.h"

namespace vq::shell {
const platform::InterfaceInfo& ERipInputInterfaceInfo();
}

namespace fs = std::filesystem;
using namespace vq::platform;
using namespace vq::shell;

namespace {

std::string g_jobs;  // the job folder, with its separator

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word() { return byte() | byte() << 8; }
    std::vector<uint8_t> bytes(size_t n)
    {
        n = std::min(n, size_ - std::min(at_, size_));
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

class Sink final : public ObjectBase<Sink, IERipInputEvents> {
public:
    HRESULT OnInputEvent(int32_t, int32_t) override { return S_OK; }
};

// The reader of the interpreter's input: what it takes of the job's data.
struct Reader {
    ERipInputObj* object = nullptr;
    std::string taken;

    // Takes every block waiting; the answer of the last wait (a time-out: the input is
    // open and nothing is left).
    HRESULT Drain()
    {
        for (;;) {
            ComPtr<IMembuffer> block;
            const HRESULT hr = object->GetNextBlock(10000, IMembuffer::iid, block.put_void());
            if (hr != S_OK || !block)
                return hr;
            MembufferData data{};
            MembufferInfo info{};
            block->GetData(&data);
            block->GetInfo(&info);
            if (!info.text && info.length)
                taken.append(reinterpret_cast<const char*>(data.address), std::min(info.length, data.size));
        }
    }
};

// The RIP input session: blocks from a small pool; when all are out, the reader has
// taken none yet and takes them now, as its thread would.
class Session final : public ObjectBase<Session, IRipInputSession> {
public:
    Session(uint32_t blockSize, uint32_t blocks, Reader* reader) : reader_(reader)
    {
        pool_ = make_com<CMembufferManager>();
        const MembufferProperties properties{blocks, blockSize, 1};
        pool_->SetProperties(&properties);
        pool_->Commit();
    }
    ~Session() override { pool_->Decommit(); }
    HRESULT GetStatusText(OLECHAR** text) override
    {
        *text = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetBuffer(uint32_t, const IID& iid, void** block) override
    {
        for (int tries = 0; tries < 3; ++tries) {
            if (pool_->GetBuffer(0, iid, block) >= 0 && *block)
                return S_OK;
            reader_->Drain();
        }
        *block = nullptr;
        return E_OUTOFMEMORY;
    }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT AbortJob() override { return S_OK; }

private:
    ComPtr<CMembufferManager> pool_;
    Reader* reader_;
};

// The channel: starts a requested input at once, refuses it, or keeps it for later.
class Channel final : public ObjectBase<Channel, IInputStreamChannel> {
public:
    enum Answer { kStart, kRefuse, kLater };

    HRESULT RequestInput(const IID&, IInputStreamHandler* handler, IInputStream2*, uint32_t cookie) override
    {
        if (answer == kLater && !mustAnswer) {
            pending = handler;
            pendingCookie = cookie;
            return S_OK;
        }
        if (answer == kRefuse)
            return handler->InputEnded(cookie, E_ABORT);
        return handler->InputStarted(cookie, IRipInputSession::iid, session);
    }
    HRESULT CancelRequest(const IID&, IInputStreamHandler*, IInputStream2*, uint32_t) override
    {
        pending = nullptr;
        return S_OK;
    }
    HRESULT GetStatusText(OLECHAR** text) override
    {
        *text = nullptr;
        return E_NOTIMPL;
    }
    HRESULT LogText(const OLECHAR*) override { return S_OK; }
    HRESULT Reserved7() override { return E_NOTIMPL; }
    HRESULT AbortJob(uint8_t* aborted) override
    {
        if (aborted)
            *aborted = 0;
        return S_OK;
    }

    Answer answer = kStart;
    bool mustAnswer = false;  // a client waits in OpenSession for the answer
    IUnknown* session = nullptr;
    IInputStreamHandler* pending = nullptr;
    uint32_t pendingCookie = 0;
};

// A response block holding the bytes.
ComPtr<IMembuffer> Response(CMembufferManager& pool, const std::vector<uint8_t>& bytes, uint32_t flags)
{
    ComPtr<IMembuffer> block;
    if (pool.GetBuffer(0, IMembuffer::iid, block.put_void()) < 0 || !block)
        return block;
    MembufferData area{};
    block->GetDataArea(&area);
    const auto n = static_cast<uint32_t>(std::min<size_t>(bytes.size(), area.size));
    if (n)
        std::memcpy(area.address, bytes.data(), n);
    MembufferInfo info{n, 0, flags & 1u, (flags >> 1) & 1u, 0};
    block->SetInfo(&info);
    return block;
}

const MethodInfo* Row(const char* name)
{
    for (const MethodInfo& m : ERipInputInterfaceInfo().methods)
        if (std::strcmp(m.name, name) == 0)
            return &m;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const fs::path folder = fs::temp_directory_path() / ("erip_input_fuzz_" + std::to_string(getpid()));
    fs::create_directories(folder / "jobs");
    ::setenv("VQ_REGISTRY", (folder / "registry.db").c_str(), 1);
    ::setenv("VQ_DATA_ROOT", folder.c_str(), 1);
    registry_close_store();
    g_jobs = (folder / "jobs").string() + "/";
    if (!ShellRegSetStringList(nullptr, "RemoteJobFolders", {(folder / "jobs").string()}))
        std::abort();
    // The reader's waits find what is there now.
    SetBlockWait([](WaitableObject& object, uint32_t) { return wait_for_single_object(object, 0); });
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(folder, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    Input in(data, size);
    Reader reader;
    ERipInputObj object;
    reader.object = &object;
    auto session = make_com<Session>(1 + in.byte() % 64, 1 + in.byte() % 8, &reader);
    auto responses = make_com<CMembufferManager>();
    const MembufferProperties properties{16, 64, 1};
    responses->SetProperties(&properties);
    responses->Commit();
    auto channel = make_com<Channel>();
    channel->session = static_cast<IRipInputSession*>(session.get());
    auto sink = make_com<Sink>();
    IInputStreamHandler* handler = object.GetHandler();
    handler->Attach(IInputStreamHandler::iid, static_cast<IInputStreamChannel*>(channel.get()), nullptr);

    int32_t id = 0;
    std::vector<uint32_t> cookies;
    // Written into an input that was open and empty, the bytes reach the reader as they are.
    const auto check_written = [&](const uint8_t* bytes, size_t length, auto write) {
        const bool empty = reader.Drain() == E_RIPINPUT_TIMEOUT;
        reader.taken.clear();
        const HRESULT hr = write();
        if (hr == S_OK && empty && reader.Drain() == E_RIPINPUT_TIMEOUT &&
            reader.taken != std::string(reinterpret_cast<const char*>(bytes), length))
            __builtin_trap();
    };
    const auto idOf = [&](uint8_t pick) { return pick % 4 == 0 ? static_cast<int32_t>(in.word()) - 32768 : id; };
    while (!in.empty()) {
        const uint8_t op = in.byte();
        channel->answer = static_cast<Channel::Answer>(op / 32 % 3);
        switch (op % 16) {
        case 0: {
            channel->mustAnswer = true;
            int32_t opened = 0;
            if (object.OpenSession(0, &opened) == S_OK)
                id = opened;
            channel->mustAnswer = false;
            break;
        }
        case 1: {
            int32_t pending = 0, opened = 0;
            if (object.OpenSessionAsync(0, IERipInputEvents::iid, static_cast<IERipInputEvents*>(sink.get()),
                                        &pending) == S_OK &&
                object.CompleteOpen(pending, &opened) == S_OK)
                id = opened;
            else if (pending < 0)
                id = -pending;
            break;
        }
        case 2: {
            const int32_t to = idOf(in.byte());
            const std::vector<uint8_t> bytes = in.bytes(in.byte() * 4u);
            check_written(bytes.data(), bytes.size(), [&] {
                return object.WriteData(to, static_cast<uint32_t>(bytes.size()), bytes.data());
            });
            break;
        }
        case 3: {
            // A path as a client names it: the job folder's, another, or none at all.
            const int32_t to = idOf(in.byte());
            const std::vector<uint8_t> bytes = in.bytes(in.byte() % 64);
            std::u16string path;
            if (in.byte() % 2)
                for (const char c : g_jobs)
                    path.push_back(static_cast<unsigned char>(c));
            for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                path.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
            BSTR text = SysAllocStringLen(path.data(), static_cast<uint32_t>(path.size()));
            object.WriteText(to, text);
            SysFreeString(text);
            break;
        }
        case 4: object.EndOfData(idOf(in.byte())); break;
        case 5: reader.Drain(); break;
        case 6: {
            const std::vector<uint8_t> bytes = in.bytes(in.byte() % 80);
            ComPtr<IMembuffer> block = Response(*responses, bytes, in.byte() % 4);
            if (block)
                object.PutResponse(0, IMembuffer::iid, block.get());
            break;
        }
        case 7: {
            const int32_t from = idOf(in.byte());
            uint32_t length = in.byte() % 100;
            std::vector<uint8_t> buffer(length + 8, 0xEE);
            const uint32_t asked = length;
            int32_t end = 0;
            const HRESULT hr = object.ReadResponse(from, &length, asked ? buffer.data() : nullptr, &end);
            if (hr == S_OK || hr == E_FAIL) {
                if ((asked && length >= asked) || (!asked && length) || (asked && buffer[length] != 0) ||
                    buffer[asked] != 0xEE)
                    __builtin_trap();  // more than the buffer holds
            }
            break;
        }
        case 8: object.CloseSession(idOf(in.byte())); break;
        case 9: object.StopSession(idOf(in.byte())); break;
        case 10:
            // The channel answers a request it kept.
            if (IInputStreamHandler* waiting = std::exchange(channel->pending, nullptr)) {
                if (op & 16)
                    waiting->InputStarted(channel->pendingCookie, IRipInputSession::iid, channel->session);
                else
                    waiting->InputEnded(channel->pendingCookie, E_ABORT);
            } else {
                handler->InputEnded(0, E_ABORT);
            }
            break;
        case 11: object.SkipToEndOfJob(); break;
        case 12: object.DiscardResponses(); break;
        case 13: {
            uint32_t cookie = 0;
            if (in.byte() % 2) {
                if (object.Advise(static_cast<IERipInputEvents*>(sink.get()), &cookie) == S_OK)
                    cookies.push_back(cookie);
            } else {
                object.Unadvise(cookies.empty() ? in.byte() : cookies.back());
                if (!cookies.empty())
                    cookies.pop_back();
            }
            break;
        }
        case 14: {
            // WriteData as a remote client's arguments reach it: a length and a byte vector
            // that need not agree.
            const std::vector<uint8_t> bytes = in.bytes(in.byte() % 64);
            VARIANT args[3];
            args[0].vt = VT_I4;
            args[0].lVal = idOf(in.byte());
            args[1].vt = VT_I4;
            args[1].lVal = static_cast<int32_t>(in.word()) - 16;
            args[2] = in.byte() % 4 ? ByteVector(bytes.data(), static_cast<uint32_t>(bytes.size())) : VARIANT{};
            const auto length = static_cast<uint32_t>(args[1].lVal);
            check_written(bytes.data(), std::min<size_t>(length, bytes.size()),
                          [&] { return Row("WriteData")->call(static_cast<IERipInput*>(&object), args); });
            VariantClear(&args[2]);
            break;
        }
        case 15: {
            VARIANT args[4];
            args[0].vt = VT_I4;
            args[0].lVal = idOf(in.byte());
            args[1].vt = VT_I4;
            args[1].lVal = static_cast<int32_t>(in.word()) - 16;
            if (Row("ReadResponse")->call(static_cast<IERipInput*>(&object), args) >= 0) {
                const std::vector<uint8_t> got = BytesOf(args[2]);
                // A negative count reads as a large one, held to what a reply may carry.
                const uint32_t asked = std::min(static_cast<uint32_t>(args[1].lVal), 16u << 20);
                if (asked ? got.size() >= asked : !got.empty())
                    __builtin_trap();
            }
            VariantClear(&args[2]);
            break;
        }
        }
    }
    object.CloseSession(id);
    handler->Detach(0);
    return 0;
}

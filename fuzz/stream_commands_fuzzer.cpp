// Stream commands as the host hands them to the input channel: the first two bytes pick
// the reply buffer's capacity (0 to 4 KiB), the third the command, the rest is its
// argument text. Two streams are there to open, close, enable and destroy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/com_module.h"
#include "platform/tests/test_support.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/remote/erip_channel.h"

namespace {

using namespace vq::shell;

class QuietFrame : public CInputFrame {
public:
    void LogMessage(const char*) override {}
    void LogText(const char*, size_t) override {}
    void LogSystemError(const char*, HRESULT) override {}
    int GetThreadPriority(int) override { return 0; }
    IUnknown* GetPrintFileHandler() override { return nullptr; }
    uint32_t GetConfigValue(const char*) override { return 0; }
    bool IsEmbedded() override { return false; }
    void PostClose() override {}
};

CERipChannel* Channel()
{
    static vq::platform::test::TempDir folder;
    static QuietFrame frame;
    static CERipChannel* channel = [] {
        ::setenv("VQ_REGISTRY", (folder.path() / "registry.db").c_str(), 1);
        vq::platform::co_initialize_ex(nullptr, vq::platform::COINIT_MULTITHREADED);
        CPSIHost::SetInstanceSource([]() -> CPSIHost* { return nullptr; }, [] {});
        auto* made = new CERipChannel(&frame);
        made->AddRef();
        return made;
    }();
    return channel;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kCommands[] = {"streamenumhandlers", "streamcreate",  "streamclose",
                                            "streamopen",         "streamdestroy", "streamenable",
                                            "streamtemplate",     "streamother"};
    if (size < 3)
        return 0;
    CERipChannel* channel = Channel();
    for (const char* name : {"Plates", "ERip"}) {
        std::u16string wide(name, name + std::char_traits<char>::length(name));
        IInputStream2* found = channel->Streams().FindByName(wide.c_str());
        if (found) {
            found->Release();
            continue;
        }
        vq::platform::ComPtr<IUnknown> handler = MakeStandInStreamHandler();
        vq::platform::ComPtr<IInputStreamHandler> face;
        handler->QueryInterface(IInputStreamHandler::iid, face.put_void());
        channel->CreateStream(face.get(), name, nullptr, "Default", nullptr, nullptr);
    }
    const uint32_t capacity = (uint32_t(data[0]) << 8 | data[1]) % 4097;
    std::string text = std::string("/") + kCommands[data[2] % 8] + " ";
    text.append(reinterpret_cast<const char*>(data + 3), size - 3);
    CPSValueTree tree(text.c_str());
    std::vector<char> reply(capacity + 1, '\x7f');
    uint32_t length = capacity;
    PSIExtCallContext context;
    if (tree.GetRoot())
        channel->Execute(context, tree.GetRoot(), reply.data(), length);
    if (length > capacity || reply[capacity] != '\x7f')
        std::abort();
    return 0;
}

// stitch [--register] COMMAND.xml: runs one stitch command through the Stitcher class made
// by its ProgID (--register first registers quiltmaker.so beside this program). A sink
// prints each progress report; then the message. Exit 0 on S_OK, 1 on failure, 2 on usage.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/com.h"
#include "platform/module.h"
#include "platform/system_info.h"
#include "shell/output/stitcher.h"

namespace p = vq::platform;
using vq::shell::DIStitcher;
using vq::shell::IStitcherProgress;

namespace {

// Drives the Stitcher class from the command line, as an outside COM client would. main reads the
// command file, registers the module if asked to, makes the object from its ProgID and advises a
// sink before calling Stitch, so that progress is printed while the merge runs. The sink flushes
// each line to show it at once and returns S_OK, since S_FALSE would ask the stitcher to stop. The
// HRESULT and the message, if there is one, are printed last.
class PrintingSink final : public p::ObjectBase<PrintingSink, IStitcherProgress> {
public:
    p::HRESULT OnProgress(int32_t percent, int32_t operation) override
    {
        std::printf("progress %d operation %d\n", percent, operation);
        std::fflush(stdout);
        return p::S_OK;
    }
};

int register_module()
{
    const auto path = p::program_folder() / "quiltmaker.so";
    std::string error;
    auto module = p::Module::open(path, &error);
    if (!module) {
        std::fprintf(stderr, "stitch: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    using Register = p::HRESULT (*)();
    auto reg = module->function<Register>("DllRegisterServer");
    // A module without the function is reported like a failed registration, with E_UNEXPECTED as
    // the code.
    const p::HRESULT hr = reg ? reg() : p::E_UNEXPECTED;
    // Kept loaded: the activation below uses the same module, and what it made stays valid.
    static p::Module* const kept = module.release();
    (void)kept;
    if (p::failed(hr)) {
        std::fprintf(stderr, "stitch: DllRegisterServer: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool doRegister = false;
    if (argc > 1 && std::strcmp(argv[1], "--register") == 0) {
        doRegister = true;
        first = 2;
    }
    // Exactly one argument must follow the optional switch: argc is 2 without it and 3 with it.
    if (argc != first + 1) {
        std::fprintf(stderr, "usage: stitch [--register] COMMAND.xml\n");
        return 2;
    }
    // Binary, so that the bytes of the command reach the stitcher unchanged.
    std::ifstream in(argv[first], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "stitch: %s cannot be read\n", argv[first]);
        return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (doRegister && register_module() != 0)
        return 1;

    p::co_initialize_ex(nullptr, p::COINIT_APARTMENTTHREADED);
    int exitCode = 1;
    {
        // The inner block makes the ComPtrs release the stitcher and the sink before
        // co_uninitialize runs.
        p::CLSID clsid{};
        p::HRESULT hr = p::clsid_from_progid("quiltmaker.Stitcher", &clsid);
        p::ComPtr<DIStitcher> stitcher;
        if (p::succeeded(hr))
            hr = p::co_create_instance(clsid, nullptr, p::CLSCTX_INPROC_SERVER, DIStitcher::iid, stitcher.put_void());
        if (p::failed(hr)) {
            std::printf("stitcher not made: 0x%08X %s\n", static_cast<unsigned>(hr), p::hresult_text(hr).c_str());
        } else {
            p::ComPtr<PrintingSink> sink = p::make_com<PrintingSink>();
            int32_t cookie = 0;
            stitcher->Advise(sink.get(), &cookie);
            p::BSTR command = p::bstr_from_ansi(text.str());
            p::BSTR message = nullptr;
            hr = stitcher->Stitch(command, &message);
            std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
            if (message)
                std::printf("message: %s\n", p::wide_to_ansi(p::bstr_view(message)).c_str());
            // Both strings are this program's to free: the command it made and the message Stitch
            // handed over.
            p::SysFreeString(message);
            p::SysFreeString(command);
            // Makes the stitcher give up its reference to the sink.
            stitcher->Unadvise(cookie);
            // Stricter than a test for success: any code other than S_OK gives 1.
            exitCode = hr == p::S_OK ? 0 : 1;
        }
    }
    p::co_uninitialize();
    return exitCode;
}

#include "fake_stitcher.h"

#include <pugixml.hpp>

#include <cstring>
#include <vector>

#include "output_fixture.h"
#include "page_files.h"
#include "shell/output/stitcher.h"

namespace vq::shell::test {

namespace p = vq::platform;

namespace {

p::BSTR make_message(const std::string& text)
{
    return p::bstr_from_ansi(text);
}

class FakeStitcher : public p::ObjectBase<FakeStitcher, DIStitcher> {
public:
    p::HRESULT GetTypeInfoCount(uint32_t* count) override
    {
        if (count)
            *count = 0;
        return p::S_OK;
    }
    p::HRESULT GetTypeInfo(uint32_t, p::LCID, p::ITypeInfo**) override { return p::E_NOTIMPL; }
    p::HRESULT GetIDsOfNames(const p::IID&, p::OLECHAR**, uint32_t, p::LCID, p::DISPID*) override
    {
        return p::E_NOTIMPL;
    }
    p::HRESULT Invoke(p::DISPID, const p::IID&, p::LCID, uint16_t, p::DISPPARAMS*, p::VARIANT*, p::EXCEPINFO*,
                      uint32_t*) override
    {
        return p::E_NOTIMPL;
    }

    p::HRESULT Stitch(p::BSTR command, p::BSTR* message) override
    {
        if (!message)
            return p::E_POINTER;
        *message = nullptr;
        if (!command) {
            *message = make_message("No command");
            return p::E_INVALIDARG;
        }
        FakeStitcherState& state = fake_stitcher_state();
        state.lastCommand = p::wide_to_ansi(p::bstr_view(command));
        if (state.mode == FakeStitcherState::FailWithoutMessage)
            return p::E_FAIL;
        if (state.mode == FakeStitcherState::FailWithMessage) {
            *message = make_message("Stitcher failed: template unreadable");
            return p::E_FAIL;
        }
        std::string error;
        if (!Run(state, error)) {
            *message = make_message(error);
            return p::E_FAIL;
        }
        *message = make_message("OK");
        return p::S_OK;
    }

    p::HRESULT Advise(IStitcherProgress* sink, int32_t* cookie) override
    {
        if (!sink || !cookie)
            return p::E_POINTER;
        size_t slot = 0;
        while (slot < sinks_.size() && sinks_[slot])
            ++slot;
        if (slot == sinks_.size())
            sinks_.emplace_back();
        sinks_[slot] = sink;
        *cookie = static_cast<int32_t>(slot + 1);
        ++fake_stitcher_state().advised;
        return p::S_OK;
    }

    p::HRESULT Unadvise(int32_t cookie) override
    {
        if (cookie >= 1 && static_cast<size_t>(cookie) <= sinks_.size() && sinks_[cookie - 1]) {
            sinks_[cookie - 1].reset();
            --fake_stitcher_state().advised;
        }
        return p::S_OK;
    }

private:
    bool Report(FakeStitcherState& state, int percent)
    {
        for (auto& sink : sinks_) {
            if (!sink)
                continue;
            ++state.progressReports;
            if (sink->OnProgress(percent, 1) == p::S_FALSE) {
                state.stopped = true;
                return false;
            }
        }
        return true;
    }

    bool Run(FakeStitcherState& state, std::string& error)
    {
        pugi::xml_document document;
        if (!document.load_string(state.lastCommand.c_str())) {
            error = "Invalid command";
            return false;
        }
        pugi::xml_node root = document.document_element();
        const std::string operation = root.attribute("Operation").value();
        if (operation != "DoubleUp" && operation != "TemplateDoubleUp" && operation != "DoubleBurn") {
            error = "Unknown operation";
            return false;
        }
        pugi::xml_node result = root.child("Result");
        if (!result.attribute("Path")) {
            error = "Result path missing";
            return false;
        }
        std::vector<pugi::xml_node> components;
        for (pugi::xml_node c = root.child("Component"); c; c = c.next_sibling("Component"))
            components.push_back(c);
        if (operation != "DoubleUp") {
            error = "Templates are not stitched here";
            return false;
        }
        if (components.size() < 2 || !components[0].attribute("Path")) {
            error = "Component missing";
            return false;
        }
        if (!Report(state, 0))
            return (error = "Job aborted!", false);
        TestPage source;
        if (!read_tiff_page(components[0].attribute("Path").value(), source)) {
            error = "Source unreadable";
            return false;
        }
        const int width = result.attribute("Width").as_int();
        const int height = result.attribute("Height").as_int();
        if (width <= 0 || height <= 0) {
            error = "Result size missing";
            return false;
        }
        TestPage out = kz::testing::make_blank_page(width, height);
        for (pugi::xml_node c : {components[0], components[1]}) {
            const int x0 = c.attribute("XOffset").as_int();
            const int y0 = c.attribute("YOffset").as_int();
            for (int y = 0; y < source.height && y + y0 < height; ++y)
                for (int x = 0; x < source.width && x + x0 < width; ++x)
                    if (source.pixel(x, y))
                        out.set(x + x0, y + y0);
        }
        if (!Report(state, 50))
            return (error = "Job aborted!", false);
        const std::vector<uint8_t> bytes = make_tiff_file(out, "Stitched");
        harness::testing::write_file(result.attribute("Path").value(), bytes);
        if (!Report(state, 100))
            return (error = "Job aborted!", false);
        return true;
    }

    std::vector<p::ComPtr<IStitcherProgress>> sinks_;
};

p::HRESULT get_fake_stitcher(const p::CLSID&, const p::IID& iid, void** object)
{
    return p::make_com<p::ClassFactory<FakeStitcher>>()->QueryInterface(iid, object);
}

}  // namespace

FakeStitcherState& fake_stitcher_state()
{
    static FakeStitcherState state;
    return state;
}

FakeStitcherRegistration::FakeStitcherRegistration()
    : registration_(std::make_unique<p::InprocClassRegistration>(CLSID_Stitcher, &get_fake_stitcher))
{
    fake_stitcher_state() = {};
}

FakeStitcherRegistration::~FakeStitcherRegistration() = default;

}  // namespace vq::shell::test

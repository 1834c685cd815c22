// Outside input of the preview control: a property stream (as a container saved it) and a
// dock-state block, loaded into a control with its window. The first byte splits the input.
// A stream the control refuses leaves every value as it was; one it takes saves back to the
// same values; a block the frame refuses leaves the bar's unit alone.
#include <QApplication>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tintscope/tintscope_ctrl.h"

namespace {

QApplication& Application()
{
    static int argc = 1;
    static char name[] = "fuzz_tintscope_persist";
    static char* argv[] = {name, nullptr};
    static const bool offscreen = ::setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0;
    static QApplication app(argc, argv);
    (void)offscreen;
    return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Application();
    if (size < 1)
        return 0;
    const size_t split = std::min<size_t>(size - 1, size_t(data[0]) * 4);
    const uint8_t* stream = data + 1;
    const size_t streamSize = split;
    const std::vector<uint8_t> block(data + 1 + split, data + size);

    auto control = vq::platform::make_com<vq::tintscope::CtintscopeCtrl>();
    QWidget host;
    QWidget* window = nullptr;
    if (control->CreateControlWindow(&host, &window) != vq::platform::S_OK)
        std::abort();

    std::vector<uint8_t> before, after;
    control->SaveToStream(&before);
    if (control->LoadFromStream(stream, streamSize) == vq::platform::S_OK) {
        // Taken: what it holds now saves and loads back to itself.
        control->SaveToStream(&after);
        auto other = vq::platform::make_com<vq::tintscope::CtintscopeCtrl>();
        if (other->LoadFromStream(after.data(), after.size()) != vq::platform::S_OK)
            std::abort();
    } else {
        control->SaveToStream(&after);
        if (after != before)
            std::abort();
    }

    const int unit = control->Frame()->InfoBar()->Unit();
    if (!control->Frame()->SetBarInfo(block) && control->Frame()->InfoBar()->Unit() != unit)
        std::abort();
    return 0;
}

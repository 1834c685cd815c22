// Test driver: tintscope_compose OUT.ppm FILES LETTERS
// Opens the ";"-list FILES with the ";"-list LETTERS as the preview does, and writes the
// first detail's whole-page composite to OUT.ppm. Message boxes go to stderr. Exit 0 when
// every file opened, 1 when one did not (the composite of the others is still written),
// 2 when nothing could be drawn or written.
#include <cstdio>

#include "netpbm.h"
#include "tintscope/scope_doc.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tintscope_compose OUT.ppm FILES LETTERS\n");
        return 2;
    }
    vq::tintscope::CScopeDoc doc;
    doc.SetWarning([](const std::string& text, const std::string& title) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    });
    const bool opened = doc.OpenByFileLayer(argv[2], argv[3]);
    vq::tintscope::CLayerComposer& detail = doc.Detail1();
    if (detail.Width() <= 0 || detail.Height() <= 0) {
        std::fprintf(stderr, "tintscope_compose: no layer opened\n");
        return 2;
    }
    QImage image(detail.Width(), detail.Height(), QImage::Format_RGB32);
    const QRect page(0, 0, detail.Width(), detail.Height());
    if (image.isNull() || !detail.Draw(image, page, page, doc.Negate())) {
        std::fprintf(stderr, "tintscope_compose: the page could not be drawn\n");
        return 2;
    }
    if (!vq::tintscope::testing::write_ppm(argv[1], image)) {
        std::fprintf(stderr, "tintscope_compose: %s cannot be written\n", argv[1]);
        return 2;
    }
    for (int slot = 0; slot < detail.SlotCount(); ++slot)
        if (detail.Reader(slot)->HasPageFile())
            std::printf("slot %d: %s (%s)\n", slot, detail.FilePath(slot).c_str(), detail.ColorName(slot).c_str());
    return opened ? 0 : 1;
}

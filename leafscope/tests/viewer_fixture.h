// What the viewer's tests share: a private folder and registry store per test, the pixels of
// a page as an independent reader has them (libtiff, or the page the test encoded), and the
// comparison of a view's grabbed pixels with them.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "leafscope/ui/leafscope_scroll.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "temp_dir_test.h"
#include "test_pages.h"

namespace vq::leafscope::test {

// A page as greys, 0 black to 255 white.
struct Greys {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The page the test encoded (set bit = black).
inline Greys greys_of(const kz::testing::TestPage& page)
{
    Greys g{page.width, page.height, std::vector<uint8_t>(static_cast<size_t>(page.width) * page.height)};
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            g.pixels[static_cast<size_t>(y) * page.width + x] = (page.row(y)[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    return g;
}

// The first page of a 1- or 8-bit grey TIFF file as libtiff decodes it; empty when it cannot.
inline Greys tiff_greys(const std::filesystem::path& path)
{
    Greys g;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return g;
    uint32_t w = 0, h = 0;
    uint16_t bits = 1, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    g = Greys{int(w), int(h), std::vector<uint8_t>(size_t(w) * h)};
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
            TIFFClose(tif);
            return {};
        }
        for (uint32_t x = 0; x < w; ++x) {
            const int v = bits == 1 ? ((line[x / 8] >> (7 - x % 8)) & 1) * 255 : line[x];
            g.pixels[size_t(y) * w + x] = static_cast<uint8_t>(photometric == 1 ? v : 255 - v);
        }
    }
    TIFFClose(tif);
    return g;
}

// Where the view's grabbed pixels first differ from the page at the shown position ("" when
// they agree); pixels right of or below the page are not compared.
inline std::string compare_view(CLeafscope& view, const Greys& page, int divisor = 1)
{
    QApplication::processEvents();
    const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint at = view.ScrollPosition();
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const int px = at.x() + x, py = at.y() + y;
            if (px >= page.width || py >= page.height)
                continue;
            const int got = qGray(shown.pixel(x, y));
            if (got != page.at(px, py))
                return "at view (" + std::to_string(x) + ", " + std::to_string(y) + "), page (" +
                       std::to_string(px * divisor) + ", " + std::to_string(py * divisor) +
                       "): " + std::to_string(got) + " shown, " + std::to_string(page.at(px, py)) + " wanted";
        }
    return {};
}

// A private folder and registry store.
class ViewerTest : public TempDirTest {
protected:
    void SetUp() override { ASSERT_EQ(platform::registry_open_store(dir / "registry.db"), 0u); }
    void TearDown() override { platform::registry_close_store(); }
};

}  // namespace vq::leafscope::test

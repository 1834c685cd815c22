#include "devaccess/sim/film_writer.h"
#include "sim_test_support.h"

#include <random>

namespace vq::devsim {
namespace {

using test::read_tiff;
using test::TiffPage;

class FilmWriterTest : public test::SimFixture {};

// The pad bits past the width are nobody's pixels: the film holds them white.
std::vector<uint8_t> without_pad(std::vector<uint8_t> rows, uint32_t width)
{
    const size_t row = (width + 7) / 8;
    const uint8_t keep = width % 8 ? static_cast<uint8_t>(0xFF << (8 - width % 8)) : 0xFF;
    for (size_t y = 0; y < rows.size() / row; ++y)
        rows[y * row + row - 1] &= keep;
    return rows;
}

// Films of every shape read back through libtiff as the rows the card received: widths
// across byte and word edges, pages of one colour, noise (pad bits set too), runs that
// cross bytes, and a page taller than the coder takes in one call.
TEST_F(FilmWriterTest, AFilmReadsBackAsItsRaster)
{
    enum class Fill { White, Black, Noise, Runs };
    const struct {
        uint32_t width, height;
        Fill fill;
    } cases[] = {
        {1, 1, Fill::Black},   {7, 3, Fill::Noise},      {13, 40, Fill::Runs},    {64, 4, Fill::White},
        {100, 50, Fill::Noise}, {2401, 30, Fill::Runs},  {2400, 20, Fill::Black}, {8, 70000, Fill::Noise},
    };
    std::mt19937 random(110);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const size_t row = (c.width + 7) / 8;
        std::vector<uint8_t> raster(row * c.height);
        for (size_t y = 0; y < c.height; ++y)
            for (size_t x = 0; x < row; ++x) {
                uint8_t& b = raster[y * row + x];
                switch (c.fill) {
                case Fill::White: b = 0x00; break;
                case Fill::Black: b = 0xFF; break;
                case Fill::Noise: b = static_cast<uint8_t>(random()); break;
                case Fill::Runs: b = ((x + y) / 3) % 2 ? 0xFF : static_cast<uint8_t>(0x0F << (y % 4)); break;
                }
            }
        FilmPage page;
        page.device = "Film" + std::to_string(c.width);
        page.page = 1;
        page.width = c.width;
        page.height = c.height;
        page.xres = page.yres = 2400;
        page.status = "ok";
        page.raster = raster;
        std::filesystem::path film, sidecar;
        std::string status, error;
        ASSERT_TRUE(write_film(film_folder(), page, &film, &sidecar, &status, &error)) << error;
        EXPECT_EQ(status, "ok");
        TiffPage back;
        ASSERT_TRUE(read_tiff(film, &back));
        EXPECT_EQ(back.width, c.width);
        EXPECT_EQ(back.height, c.height);
        EXPECT_EQ(back.rows, without_pad(raster, c.width));
    }
}

}  // namespace
}  // namespace vq::devsim

// A private registry store, data root and film folder for tests of the simulated devices.
#pragma once

#include "devaccess/sim/sim_devices.h"
#include "platform/device.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace vq::devsim::test {

// Gives each test a temporary directory and points the registry and data root at it through
// environment variables. Environment, open store and registered devices belong to the whole
// process, so tests using this fixture must not run side by side in one process. A derived SetUp
// has to call this one first, since it creates dir_.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char name[] = "/tmp/vq-devsim-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", dir_.c_str(), 1);
        // The variables are set before this close, so the next registry call opens the store in
        // the new directory and not one left from an earlier test.
        platform::registry_close_store();
        forget_cards();
        register_simulated_devices();
        set_device("", "Backend", "sim");
    }
    void TearDown() override
    {
        forget_cards();
        platform::registry_close_store();
        // With an error code the removal cannot throw, so a leftover file does not fail a finished
        // test. The store inside the directory is closed beforehand.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A value of a device's key ("" for the Devices key itself).
    void set_device(const std::string& device, const std::string& name, const std::string& value)
    {
        std::string key = platform::DEVICES_KEY;
        if (!device.empty())
            key += "\\" + device;
        platform::RegKey k;
        ASSERT_EQ(platform::reg_create_key(platform::HKEY_LOCAL_MACHINE, key, platform::KEY_ALL_ACCESS, &k), 0u);
        // The size of a REG_SZ value counts the closing null: "sim" is stored as 4 bytes.
        ASSERT_EQ(platform::reg_set_value(k, name, platform::REG_SZ, value.c_str(),
                                          static_cast<uint32_t>(value.size() + 1)),
                  0u);
        platform::reg_close_key(k);
    }

    std::filesystem::path film_folder() const { return dir_ / "film"; }

    static std::string read_text(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
};

// A 1-bit TIFF's rows as stored bytes with 1 = black, its size and resolution.
struct TiffPage {
    uint32_t width = 0, height = 0;
    float xres = 0, yres = 0;
    std::vector<uint8_t> rows;
};

// Returns false if the file cannot be opened or a row cannot be read. Rows are sized at one bit a
// pixel, so this suits bilevel films only.
inline bool read_tiff(const std::filesystem::path& path, TiffPage* page)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    // The default stays in place when the file has no photometric tag.
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page->height);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page->xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page->yres);
    // Rounds up to whole bytes: 64 pixels give 8 bytes, 65 give 9.
    const size_t row = (page->width + 7) / 8;
    page->rows.assign(row * page->height, 0);
    for (uint32_t y = 0; y < page->height; ++y)
        if (TIFFReadScanline(tif, page->rows.data() + y * row, y, 0) != 1) {
            TIFFClose(tif);
            return false;
        }
    // In a min-is-black file a set bit means white, so the bits are turned over to let callers
    // compare raster directly.
    if (photometric == PHOTOMETRIC_MINISBLACK)
        for (auto& b : page->rows)
            b = static_cast<uint8_t>(~b);
    TIFFClose(tif);
    return true;
}

}  // namespace vq::devsim::test

#include "test_support.h"

#include "image_settings.h"

#include "platform/registry.h"
#include "platform/system_error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vq::rasterkit::test {

using namespace vq::platform;

namespace {

class ScratchDir {
public:
    ScratchDir()
    {
        char name[] = "/tmp/rasterkit-test-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        path_ = name;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path path_;
};

// Every test runs against a store of its own, so the switches start absent, and a data root
// of its own, so no defaults file of the machine's reaches it.
class RegistryEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (scratch_dir() / "registry.db").c_str(), 1);
        registry_close_store();
        std::filesystem::create_directories(data_root_dir());
        ::setenv("VQ_DATA_ROOT", data_root_dir().c_str(), 1);
    }
};

[[maybe_unused]] ::testing::Environment* const registry_environment =
    ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

std::string settings_key()
{
    return ImageSettingsReader().KeyPath(kImageSettingsSubKey);
}

}  // namespace

const std::filesystem::path& scratch_dir()
{
    static ScratchDir dir;
    return dir.path_;
}

std::filesystem::path data_root_dir()
{
    return scratch_dir() / "data";
}

std::string scratch_file(const std::string& name)
{
    return (scratch_dir() / name).string();
}

void set_switch(const char* name, uint32_t value)
{
    RegKey key;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, settings_key(), KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(reg_set_value(key, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
    reg_close_key(key);
}

void set_switch_text(const char* name, const char* text)
{
    RegKey key;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, settings_key(), KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(reg_set_value(key, name, REG_SZ, text, static_cast<uint32_t>(std::strlen(text) + 1)), ERROR_SUCCESS);
    reg_close_key(key);
}

void clear_switches()
{
    RegKey key;
    if (reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        reg_delete_tree(key, "Veltrane");
        reg_close_key(key);
    }
}

DibPtr dib_from_page(const TestPage& page, int xres, int yres)
{
    int error = 0;
    DibPtr dib(qzCreateMonoImage(page.width, page.height, &error, 1));
    if (!dib)
        return dib;
    qzSetDibRes(dib.get(), xres, yres);
    const size_t stride = (static_cast<size_t>(page.width) + 31) / 32 * 4;
    uint8_t* bits = qzGetDibBitsAddr(dib.get());
    const size_t copy = std::min<size_t>(stride, static_cast<size_t>(page.stride));
    for (int y = 0; y < page.height; ++y) {
        uint8_t* row = bits + static_cast<size_t>(page.height - 1 - y) * stride;
        std::memset(row, 0xFF, stride);
        for (size_t i = 0; i < copy; ++i)
            row[i] = static_cast<uint8_t>(~page.row(y)[i]);
    }
    return dib;
}

TestPage page_from_dib(const void* dib)
{
    const int width = std::abs(qzGetDibWidth(dib));
    const int height = std::abs(qzGetDibHeight(dib));
    const size_t stride = (static_cast<size_t>(width) + 31) / 32 * 4;
    TestPage page = vq::kz::testing::make_blank_page(width, height, static_cast<int>(stride));
    const uint8_t* colour0 = qzGetDibColorEntry(dib, 0);
    const bool zero_is_black = colour0 && colour0[0] == 0;
    const uint8_t* bits = qzGetDibBitsAddr(dib);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bits + static_cast<size_t>(height - 1 - y) * stride;
        for (size_t i = 0; i < stride; ++i)
            page.row(y)[i] = zero_is_black ? static_cast<uint8_t>(~row[i]) : row[i];
    }
    return page;
}

bool same_pixels(const TestPage& a, const TestPage& b, int width)
{
    if (a.height != b.height || a.width < width || b.width < width)
        return false;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < width; ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace vq::rasterkit::test

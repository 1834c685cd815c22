// The page store called as the harness calls it: one call block, a page record, the
// settings record the page carries, bands made from generated planes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "page_writer_fixture.h"
#include "platform/registry.h"
#include "platform/staged_file.h"
#include "platform/tests/test_support.h"
#include "plugins/framework/plugin_protocol.h"
#include "plugins/sheetbank/store_settings.h"
#include "temp_folder.h"

namespace vq::sheetbank::test {

template <size_t N>
void set_text(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (folder / "registry.db").c_str(), 1);
        platform::registry_close_store();
        std::filesystem::create_directory(out);
        plugin::InitialiseParams init{plugin::HOST_INTERFACE_LEVEL};
        ASSERT_EQ(PLUGIN(plugin::D_INITIALISE, &context, &init), 0);
        settings = DefaultStoreSettings();
        set_text(settings.Folder, out.string());
        context.linesPerBand = 16;
        messages();
    }
    void TearDown() override
    {
        PLUGIN(plugin::D_SHUTDOWN, &context, nullptr);
        platform::registry_close_store();
    }

    // A page of `plane` for job `job` and separation `color` (ColorType 1 or 2 by depth).
    void set_page(const Plane& plane, int job, const std::string& color, int resolution = 2400)
    {
        page = plugin::PageRecord{};
        page.PageHeaderVersion = plugin::PAGE_HEADER_VERSION;
        page.ImageWidth = plane.width;
        page.ImageHeight = plane.height;
        page.DataWidth = plane.words * 32;
        page.XResolution = page.YResolution = resolution;
        page.JobNumber = job;
        set_text(page.JobName, "Test job");
        set_text(page.ColorName, color);
        page.ColorType = plane.bits == 1 ? 1 : 2;
        page.ColorBits[0] = plane.bits;
        page.CtCopies = 1;
    }
    int16_t open()
    {
        page.PluginParams = &settings;
        context.pageRecord = &page;
        context.linesDelivered = 0;
        return PLUGIN(plugin::D_OPEN, &context, nullptr);
    }
    void write(const std::vector<uint32_t>& data, int words, int first, int lines)
    {
        plugin::OutputParams band{};
        band.band = const_cast<uint32_t*>(data.data() + static_cast<size_t>(first) * words);
        band.lines = static_cast<uint32_t>(lines);
        ASSERT_EQ(PLUGIN(plugin::D_OUTPUT, &context, &band), 0);
        context.linesDelivered += lines;
    }
    // The whole plane in bands of `band` lines.
    void write_plane(const Plane& plane, int band = 16)
    {
        for (int y = 0; y < plane.height; y += band)
            write(plane.data, plane.words, y, std::min(band, plane.height - y));
    }
    void close(bool aborted = false)
    {
        plugin::CloseParams params{aborted ? 1u : 0u};
        ASSERT_EQ(PLUGIN(plugin::D_CLOSE, &context, &params), 0);
        context.pageRecord = nullptr;
    }
    void end_job()
    {
        ASSERT_EQ(PLUGIN(plugin::D_OPEN_ENDJOB, &context, nullptr), 0);
        // Each call only asks whether the post-process ended: a slow one is waited for, up
        // to a deadline.
        plugin::WaitOnCloseParams wait{0, 16, 0, 1};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (wait.callAgain && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(PLUGIN(plugin::D_WAIT_ON_CLOSE, &context, &wait), 0);
            if (wait.callAgain)
                std::this_thread::yield();
        }
        ASSERT_EQ(wait.callAgain, 0u) << "the post-process did not end";
        plugin::CloseEndJobParams params{0};
        ASSERT_EQ(PLUGIN(plugin::D_CLOSE_ENDJOB, &context, &params), 0);
    }
    // One whole page: open, bands, close.
    void store(const Plane& plane, int job, const std::string& color)
    {
        set_page(plane, job, color);
        ASSERT_EQ(open(), 0);
        ASSERT_EQ(context.errorCode, 0u) << messages();
        write_plane(plane);
        close();
    }
    std::string messages()
    {
        char buffer[1024] = {};
        plugin::LibSelectParams query{0, sizeof buffer, buffer};
        PLUGIN(plugin::D_LIB_SELECT, &context, &query);
        return buffer;
    }
    std::string error_text(uint32_t code)
    {
        char buffer[plugin::ERROR_TEXT_BUFFER_SIZE] = {};
        plugin::ErrorTextParams query{code & 0xFFF, buffer};
        PLUGIN(plugin::D_ERROR_TEXT, &context, &query);
        return buffer;
    }
    std::vector<std::string> files() const { return files_in(out); }
    // The files under their own names, without those still written beside theirs.
    std::vector<std::string> named_files() const
    {
        std::vector<std::string> names = files();
        std::erase_if(names, [](const std::string& name) {
            return platform::is_staging_name(name) || platform::is_reservation_name(name);
        });
        return names;
    }
    // The staging file the page store writes the file `name` under; empty when there is none.
    std::filesystem::path staged(const std::string& name) const
    {
        for (const std::string& file : files())
            if (platform::is_staging_name(file) && file.rfind("." + name + ".", 0) == 0)
                return out / file;
        return {};
    }
    static std::vector<std::string> files_in(const std::filesystem::path& path)
    {
        return platform::test::folder_entries(path);
    }

    TempFolder folder;
    std::filesystem::path out = folder / "out";
    plugin::PluginContext context{};
    plugin::PageRecord page{};
    StoreSettings settings{};
};

// The page's lines as the file holds them equal the plane's.
inline void expect_plane(const TiffRead& read, const Plane& plane, int index = 0)
{
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.width, static_cast<uint32_t>(plane.width));
    ASSERT_EQ(read.height, static_cast<uint32_t>(plane.height));
    for (int y = 0; y < plane.height; ++y)
        ASSERT_EQ(read.rows[static_cast<size_t>(index * plane.height + y)], plane.stored(y)) << "line " << y;
}

}  // namespace vq::sheetbank::test

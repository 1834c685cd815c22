/*
 * Gives each test a temporary folder with its own registry, settings file, page store and film
 * folder, and runs real plug-ins there on simulated cards. Store images a generated page through
 * the sheetbank plug-in to get a stored file; Image sends such files through the module under
 * test; NewFilms reads back what the simulated recorder wrote. Both jobs go through RunJob, which
 * waits for each page on the event that RoadNotices sets. Films and pages are brought to the same
 * form, packed rows with 1 for black, so that they compare directly.
 */
#include "plugins/devices/testing/road_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <tiffio.h>
#include <unistd.h>

#include "devaccess/sim/sim_devices.h"
#include "harness/page_file_factory.h"
#include "harness/plugin_device.h"
#include "page_files.h"
#include "platform/device.h"
#include "platform/registry.h"

namespace vq::devtest {

namespace {

using namespace vq::harness;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void SetItem(CAPlugin* plugin, CAPluginParams& params, const std::string& key, const std::string& value)
{
    // A failed ASSERT leaves only this helper: the test is marked failed, but the caller goes on
    // with the item not set.
    ASSERT_EQ(params.SetValueText(plugin->GetDictionary(), key.c_str(), value), 1) << key << "=" << value;
}

// Images pages as one job on a plug-in; the end-of-page statuses.
std::vector<uint16_t> RunJob(CAPlugin* plugin, const char* type, const CAPluginParams& params,
                             const std::vector<RoadPage>& pages, int job, RoadNotices& notices)
{
    {
        std::lock_guard lock(notices.mutex);
        // Only the statuses start afresh with a job; errors and texts pile up over all jobs that
        // share these notices.
        notices.statuses.clear();
    }
    plugin->RegisterMonitor(&notices);
    {
        // The inner scope ends the device before the monitor is unregistered, so notices sent
        // while it closes still have a receiver.
        CAPluginDevice device;
        EXPECT_TRUE(device.Create(plugin, type, &params, nullptr));
        EXPECT_TRUE(device.StartJob(job, nullptr, "road", nullptr));
        for (const RoadPage& page : pages) {
            auto reader = OpenPageFile(page.type, page.path.c_str());
            EXPECT_TRUE(reader) << page.path;
            // A page that cannot be opened adds no status, so the statuses after it move up by one
            // place.
            if (!reader)
                continue;
            reader->SetJobNumber(job);
            reader->SetLeftMargin(page.leftMargin);
            reader->SetTopMargin(page.topMargin);
            reader->SetBottomMargin(page.bottomMargin);
            reader->SetPrePageFeed(page.preFeed);
            reader->SetPostPageFeed(page.postFeed);
            reader->SetCutAfterPage(page.cutAfterPage);
            if (!page.jobName.empty())
                reader->SetJobName(page.jobName.c_str());
            // Reset before the output starts: done afterwards, it could wipe out the signal of a
            // page that ended quickly, and the wait would run its full 60 s.
            notices.pageEnded.reset();
            EXPECT_TRUE(device.StartOutput(reader.get(), nullptr, 0, 0));
            EXPECT_EQ(platform::wait_for_single_object(notices.pageEnded, 60000), platform::WAIT_OBJECT_0);
            // The end-of-page notice may come while the device is still busy, so the next page
            // waits for that too, polling every millisecond, up to 60000 times.
            for (int i = 0; i < 60000 && device.IsBusy(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        device.EndJob(0, 1);
        device.Close();
    }
    plugin->UnregisterMonitor(&notices);
    std::lock_guard lock(notices.mutex);
    return notices.statuses;
}

bool ReadFilm(const fs::path& path, Film* film)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    // This value stands when the film carries no photometric tag.
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    uint16_t bits = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &film->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &film->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // Rounded up to whole bytes: 1024 pixels take 128, 1025 take 129.
    const size_t row = (film->width + 7) / 8;
    film->rows.assign(row * film->height, 0);
    // The scanline size must equal the row computed here, or TIFFReadScanline could write past the
    // row's place in the buffer. Any other depth or size fails the read.
    bool ok = bits == 1 && static_cast<size_t>(TIFFScanlineSize(tif)) == row;
    for (uint32_t y = 0; ok && y < film->height; ++y)
        ok = TIFFReadScanline(tif, film->rows.data() + y * row, y) == 1;
    TIFFClose(tif);
    // In such a film 0 is black; inverting it gives the 1 for black that the page rows use.
    if (photometric == PHOTOMETRIC_MINISBLACK)
        for (uint8_t& b : film->rows)
            b = static_cast<uint8_t>(~b);
    return ok;
}

bool FilmPixel(const Film& film, uint32_t x, uint32_t y)
{
    const size_t row = (film.width + 7) / 8;
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 5. The position
    // is not checked, so callers must stay inside the film.
    return (film.rows[y * row + x / 8] >> (7 - x % 8)) & 1;
}

}  // namespace

long RoadNotices::OnError(uint16_t code, const char* text)
{
    std::lock_guard lock(mutex);
    errors.push_back(code);
    // Errors go into both texts, so a search of texts finds them among the log and UI messages,
    // while errorTexts holds errors alone.
    texts += std::string(text) + "\n";
    errorTexts += std::string(text) + "\n";
    return 0;
}

long RoadNotices::OnLogMessage(const char* text)
{
    std::lock_guard lock(mutex);
    texts += text;
    return 0;
}

long RoadNotices::OnUIMessage(const char* text, int)
{
    std::lock_guard lock(mutex);
    texts += text;
    return 0;
}

long RoadNotices::OnEndPage(uint16_t status)
{
    {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    }
    // Set after the status is stored, so whoever wakes finds it there, and outside the lock, so
    // the woken thread does not run into it.
    pageEnded.set();
    return 0;
}

void RoadFixture::SetUp()
{
    std::string name = (fs::temp_directory_path() / ("vq-" + module + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's in place, so the folder is taken from the string
    // only afterwards.
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    folder = name;
    store = folder / "store";
    // Only named here, not created; NewSidecars copes with a folder that does not exist.
    film = folder / "film";
    fs::create_directories(store);
    ::setenv("VQ_REGISTRY", (folder / "registry.db").c_str(), 1);
    ::setenv("VQ_DATA_ROOT", folder.c_str(), 1);
    ::setenv("VQ_RUNTIME_DIR", folder.c_str(), 1);
    // Comes after the environment is set, so that a store left open by an earlier test is not used
    // on.
    platform::registry_close_store();
    devsim::forget_cards();
    devsim::register_simulated_devices();
    // The settings file and the plug-in's log are found in the working folder.
    previous = fs::current_path();
    fs::current_path(folder);
    WriteSettingsFile("");
}

void RoadFixture::Load()
{
    // Plug-ins load once, at the first Store or Image; a test that changes the plug-in or base
    // folder has to do so before that.
    if (device)
        return;
    const std::string base = baseFolder.string();
    const fs::path from = pluginFolder.empty() ? BuiltPluginFolder() : pluginFolder;
    ASSERT_TRUE(plugins.Create(from.c_str(), base.empty() ? nullptr : base.c_str()));
    device = plugins.GetPlugin(module.c_str());
    sheetbank = plugins.GetPlugin("sheetbank");
    ASSERT_TRUE(device) << "no " << module << " in " << from;
    ASSERT_TRUE(sheetbank) << "no sheetbank in " << from;
}

void RoadFixture::TearDown()
{
    std::error_code ec;
    // The working folder belongs to the whole process, so it is put back before the test's folder
    // is removed. The error codes keep a failure here from throwing.
    fs::current_path(previous, ec);
    devsim::forget_cards();
    platform::registry_close_store();
    fs::remove_all(folder, ec);
}

void RoadFixture::SetDevice(const std::string& device, const std::string& name, const std::string& value)
{
    std::string key = platform::DEVICES_KEY;
    // An empty device name writes the value at the devices key itself.
    if (!device.empty())
        key += "\\" + device;
    platform::RegKey k;
    ASSERT_EQ(platform::reg_create_key(platform::HKEY_LOCAL_MACHINE, key, platform::KEY_ALL_ACCESS, &k), 0u);
    // The size counts the closing zero: "sim" is written as 4 bytes.
    ASSERT_EQ(platform::reg_set_value(k, name, platform::REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1)),
              0u);
    platform::reg_close_key(k);
}

void RoadFixture::UseCard(const std::string& card, const std::string& model, const std::string& faults)
{
    // "pair" sets up two devices with the same model and faults; any other card name means the
    // single one.
    const std::vector<std::string> devices =
        card == "pair" ? std::vector<std::string>{"Birchmont0", "pers0"} : std::vector<std::string>{"BirchmontSB0"};
    for (const std::string& device : devices) {
        SetDevice(device, "Backend", "sim");
        SetDevice(device, "Model", model);
        // Written even when empty, which clears the faults of an earlier UseCard.
        SetDevice(device, "Faults", faults);
    }
}

// Each call replaces the whole file. The text comes before the module's section, so it needs
// section headings of its own.
void RoadFixture::WriteSettingsFile(const std::string& text)
{
    // The simulated recorder needs no time to settle: the pages here do not wait for it.
    std::ofstream(folder / "dorvane33.ini") << text << "[" << module << "]\nStartPageSettle=0\n";
}

fs::path RoadFixture::Store(const kz::testing::TestPage& page, const std::string& format, int job, float resolution)
{
    harness::testing::TiffImage image = harness::testing::tiff_image_from_page(page);
    image.xResolution = resolution;
    image.yResolution = resolution;
    image.compression = 1;
    // A page of 700 rows is thus split into 11 strips, the last one short.
    image.rowsPerStrip = 64;
    image.description = "Black";
    Load();
    const fs::path source = folder / ("source-" + std::to_string(job) + ".tif");
    EXPECT_TRUE(harness::testing::write_tiff_file(source, image, false));
    // The store may hold files of earlier calls; the new one is found below as the path missing
    // from this list.
    const std::vector<fs::path> before = [&] {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(store))
            files.push_back(entry.path());
        return files;
    }();
    CAPluginParams params = sheetbank->GetParams();
    SetItem(sheetbank, params, "/QZXFolder", store.string());
    SetItem(sheetbank, params, "/QZXViewFormat", "None");
    SetItem(sheetbank, params, "/QZXCompress", "CCITT Group 4");
    SetItem(sheetbank, params, "/QZXFormat", format == "fax" ? "ZQN FAX file format" : "TIF - multiple strips");
    // Notices of its own keep the storing job's messages out of those that the test checks.
    RoadNotices storing;
    EXPECT_EQ(RunJob(sheetbank, "sheetbank", params, {{PAGE_FILE_TIFF, source}}, job, storing),
              std::vector<uint16_t>{0})
        << storing.texts;
    for (const auto& entry : fs::directory_iterator(store))
        if (std::find(before.begin(), before.end(), entry.path()) == before.end())
            return entry.path();
    ADD_FAILURE() << "sheetbank stored nothing";
    return {};
}

std::vector<uint16_t> RoadFixture::Image(const std::vector<RoadPage>& pages, const std::string& type,
                                         const std::vector<std::pair<std::string, std::string>>& settings, int job)
{
    Load();
    CAPluginParams params = device->GetParams();
    for (const auto& [key, value] : settings)
        SetItem(device, params, key, value);
    return RunJob(device, type.c_str(), params, pages, job, notices);
}

std::vector<fs::path> RoadFixture::NewSidecars()
{
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code, a missing film folder gives an empty loop instead of an exception.
    for (const auto& entry : fs::directory_iterator(film, ec))
        if (entry.path().extension() == ".txt" && std::find(seen.begin(), seen.end(), entry.path()) == seen.end())
            found.push_back(entry.path());
    // Directory order is unspecified; sorting by path gives the tests a fixed order to index.
    std::sort(found.begin(), found.end());
    seen.insert(seen.end(), found.begin(), found.end());
    return found;
}

std::vector<Film> RoadFixture::NewFilms()
{
    std::vector<Film> films;
    for (const fs::path& sidecar : NewSidecars()) {
        Film f;
        f.sidecar = ReadText(sidecar);
        fs::path tif = sidecar;
        tif.replace_extension(".tif");
        // A sidecar without a TIFF beside it is still reported, with an empty path: that is how a
        // failed page shows.
        if (fs::exists(tif)) {
            f.path = tif;
            EXPECT_TRUE(ReadFilm(tif, &f)) << tif;
        }
        films.push_back(std::move(f));
    }
    return films;
}

fs::path BuiltPluginFolder()
{
    return PLUGIN_FOLDER;
}

std::vector<uint8_t> PageRows(const kz::testing::TestPage& page)
{
    // Only the bytes that hold pixels are copied, so rows lie end to end as ReadFilm lays them
    // out, whatever the page keeps after each row.
    const size_t row = static_cast<size_t>(page.width + 7) / 8;
    std::vector<uint8_t> rows(row * static_cast<size_t>(page.height));
    for (int y = 0; y < page.height; ++y)
        std::copy_n(page.row(y), row, rows.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(y)));
    return rows;
}

bool FilmAll(const Film& film, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, bool black)
{
    // x1 and y1 are exclusive, and an empty area counts as true. The area must lie inside the
    // film.
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            if (FilmPixel(film, x, y) != black)
                return false;
    return true;
}

bool FilmHoldsPage(const Film& film, uint32_t x0, uint32_t y0, const kz::testing::TestPage& page)
{
    // FilmPixel checks no bounds, so a page that would stick out is refused first: 256 wide at x0
    // = 800 needs 1056 pixels, too many for a film of 1024. What surrounds the page is not looked
    // at.
    if (x0 + static_cast<uint32_t>(page.width) > film.width || y0 + static_cast<uint32_t>(page.height) > film.height)
        return false;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (FilmPixel(film, x0 + static_cast<uint32_t>(x), y0 + static_cast<uint32_t>(y)) != page.pixel(x, y))
                return false;
    return true;
}

}  // namespace vq::devtest

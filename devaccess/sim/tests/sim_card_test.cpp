#include "devaccess/sim/sim_devices.h"
#include "platform/system_error.h"
#include "sim_test_support.h"

namespace vq::devsim {
namespace {

namespace p = vq::platform;
using test::read_tiff;
using test::TiffPage;

std::vector<uint8_t> frame2(uint8_t op, uint32_t a, uint32_t b)
{
    std::vector<uint8_t> f{op};
    for (uint32_t v : {a, b})
        for (int i = 0; i < 4; ++i)
            f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return f;
}

class SimCardTest : public test::SimFixture {
protected:
    // PCI card: one control per frame, the status comes back at once.
    int pci(p::Device& d, const std::vector<uint8_t>& frame)
    {
        uint8_t status = 0;
        uint32_t got = 0;
        p::DeviceOverlapped o;
        const uint32_t r = d.control(IOCTL_PCI_COMMAND, frame.data(), static_cast<uint32_t>(frame.size()), &status,
                                     1, &got, &o);
        if (r == p::ERROR_IO_PENDING) {
            d.cancel();
            return -1;
        }
        return r == p::ERROR_SUCCESS && got == 1 ? status : -2;
    }
    std::vector<uint8_t> response(p::Device& d)
    {
        std::vector<uint8_t> out;
        uint8_t b = 0;
        uint32_t got = 0;
        while (d.control(IOCTL_PCI_COMMAND, nullptr, 0, &b, 1, &got) == p::ERROR_SUCCESS && got == 1)
            out.push_back(b);
        return out;
    }
    // A 64 x 4 page: commands, raster, End Page; the End Page status.
    int image_page(p::Device& d, const std::vector<uint8_t>& raster, uint32_t height = 4)
    {
        EXPECT_EQ(pci(d, frame2(0x81, 64, height)), STATUS_DONE);
        EXPECT_EQ(pci(d, frame2(0x82, 2400, 1200)), STATUS_DONE);
        EXPECT_EQ(pci(d, frame2(0x85, 8, 16)), STATUS_DONE);
        EXPECT_EQ(pci(d, frame2(0x86, 1, 1)), STATUS_DONE);
        std::vector<uint8_t> job{0xF4, 14, 0, 0, 0, 0, 0, 0, 0, 0, 'j', 'o', 'b', '\n', '1', 0};
        EXPECT_EQ(pci(d, job), STATUS_DONE);
        const int start = pci(d, {0xF0, 0});
        p::DeviceOverlapped o;
        EXPECT_EQ(d.write(raster.data(), static_cast<uint32_t>(raster.size()), o), p::ERROR_IO_PENDING);
        d.result(o, nullptr, true);
        const int end = pci(d, {0xF1, 0});
        return start == STATUS_DONE ? end : start;
    }
    static std::vector<uint8_t> page_raster()
    {
        std::vector<uint8_t> r(32);
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = static_cast<uint8_t>(i * 37 + 1);
        for (int y = 0; y < 4; ++y)
            r[y * 8] = 0;  // left margin bytes
        return r;
    }
};

TEST_F(SimCardTest, APciCardAnswersQueriesFromItsProfile)
{
    set_device("BirchmontSB0", "Model", "halyard/Quasar");
    auto d = p::Device::open("BirchmontSB0");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pci(*d, {0x20}), STATUS_RESPONSE);
    EXPECT_EQ(response(*d), (std::vector<uint8_t>{0x40, 0x21, 'A', 0x04, 0x01}));
    EXPECT_EQ(pci(*d, {0x26}), STATUS_RESPONSE);
    EXPECT_EQ(response(*d), (std::vector<uint8_t>{0x80, 0xE0, 0x2E, 0, 0, 40, 0, 0, 0}));
    EXPECT_EQ(pci(*d, {0x2B}), STATUS_RESPONSE);
    EXPECT_EQ(response(*d), (std::vector<uint8_t>{0xE0, 6, 'Q', 'u', 'a', 's', 'a', 'r'}));
    // The profile's cut keeps the recorder busy twice.
    EXPECT_EQ(pci(*d, {0x08}), STATUS_BUSY);
    EXPECT_EQ(pci(*d, {0x08}), STATUS_BUSY);
    EXPECT_EQ(pci(*d, {0x08}), STATUS_DONE);
    EXPECT_EQ(pci(*d, {0x08}), STATUS_DONE);
    // A frame whose length does not fit its opcode is refused by the driver.
    EXPECT_EQ(pci(*d, {0x81, 1, 2}), -2);
    EXPECT_EQ(pci(*d, {0xF3, 3, 'a'}), -2);
}

TEST_F(SimCardTest, ACardPairTakesCommandsByteWise)
{
    auto data = p::Device::open("Birchmont1");
    auto command = p::Device::open("pers1");
    ASSERT_NE(data, nullptr);
    ASSERT_NE(command, nullptr);
    uint32_t got = 0;
    EXPECT_EQ(command->control(IOCTL_CARD_OPEN, nullptr, 0, nullptr, 0, &got), p::ERROR_SUCCESS);
    const uint32_t on = 8;
    EXPECT_EQ(data->control(IOCTL_PRIVATE_BUS, &on, 4, nullptr, 0, &got), p::ERROR_SUCCESS);
    EXPECT_EQ(card_for_unit("Birchmont1")->private_bus(), 8u);
    const uint32_t bad = 3;
    EXPECT_EQ(data->control(IOCTL_PRIVATE_BUS, &bad, 4, nullptr, 0, &got), p::ERROR_INVALID_PARAMETER);

    uint8_t b = 0;
    EXPECT_EQ(command->control(IOCTL_COMMAND_BYTE, nullptr, 0, &b, 1, &got), p::ERROR_SUCCESS);
    EXPECT_EQ(got, 0u) << "nothing to read before a command";
    for (uint8_t byte : {0x2Du}) {
        EXPECT_EQ(command->control(IOCTL_COMMAND_BYTE, &byte, 1, nullptr, 0, &got), p::ERROR_SUCCESS);
    }
    std::vector<uint8_t> out;
    while (command->control(IOCTL_COMMAND_BYTE, nullptr, 0, &b, 1, &got) == p::ERROR_SUCCESS && got == 1)
        out.push_back(b);
    EXPECT_EQ(out, (std::vector<uint8_t>{STATUS_RESPONSE, 0xE0, 7, 'S', 'I', 'M', ' ', '1', '.', '0'}));

    // A two-argument frame answers only once its ninth byte is in.
    const auto f = frame2(0x81, 64, 4);
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(command->control(IOCTL_COMMAND_BYTE, nullptr, 0, &b, 1, &got), p::ERROR_SUCCESS);
        EXPECT_EQ(got, 0u) << i;
        command->control(IOCTL_COMMAND_BYTE, &f[i], 1, nullptr, 0, &got);
    }
    EXPECT_EQ(command->control(IOCTL_COMMAND_BYTE, nullptr, 0, &b, 1, &got), p::ERROR_SUCCESS);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(b, STATUS_DONE);
    EXPECT_EQ(data->control(IOCTL_COMMAND_BYTE, &b, 1, nullptr, 0, &got), p::ERROR_INVALID_FUNCTION);
}

TEST_F(SimCardTest, AnEndedPageIsFilmedAsReceived)
{
    auto d = p::Device::open("BirchmontSB0");
    ASSERT_NE(d, nullptr);
    const auto raster = page_raster();
    EXPECT_EQ(image_page(*d, raster), STATUS_DONE);
    const PageResult r = card_for_unit("BirchmontSB0")->last_page();
    EXPECT_TRUE(r.ok) << r.status;
    EXPECT_EQ(r.film, film_folder() / "BirchmontSB0-000001.tif");
    EXPECT_EQ(r.sidecar, film_folder() / "BirchmontSB0-000001.txt");
    TiffPage film;
    ASSERT_TRUE(read_tiff(r.film, &film));
    EXPECT_EQ(film.width, 64u);
    EXPECT_EQ(film.height, 4u);
    EXPECT_EQ(film.xres, 2400.0f);
    EXPECT_EQ(film.yres, 1200.0f);
    EXPECT_EQ(film.rows, raster);
    // The job name's line end cannot start a line of its own in the sidecar.
    EXPECT_EQ(read_text(r.sidecar), "job=job?1\npage=1\npw=64\nph=4\nwindow=8,16,1,1\n"
                                    "fills=top:mixed,left:0x00,right:mixed,bottom:mixed\nstatus=ok\n");

    // The next page takes the next number, also in a folder that has others' films.
    std::filesystem::create_directories(film_folder());
    std::ofstream(film_folder() / "BirchmontSB0-000007.txt") << "";
    std::ofstream(film_folder() / "Birchmont0-000009.txt") << "";
    EXPECT_EQ(image_page(*d, raster), STATUS_DONE);
    EXPECT_EQ(card_for_unit("BirchmontSB0")->last_page().film, film_folder() / "BirchmontSB0-000008.tif");
}

// The recorders' modules send a page's first lines before its size. The card's memory
// grows under those lines and stays for the next page, which may be shorter or taller.
TEST_F(SimCardTest, APageWhoseSizeComesAfterItsFirstLinesIsFilmedWhole)
{
    auto d = p::Device::open("BirchmontSB0");
    ASSERT_NE(d, nullptr);
    struct Case {
        uint32_t height;
        size_t writeBytes;
    };
    uint8_t seed = 1;
    for (const Case c : {Case{300, 800}, Case{40, 320}, Case{1000, 3000}}) {
        SCOPED_TRACE(c.height);
        std::vector<uint8_t> raster(size_t{8} * c.height);
        for (size_t i = 0; i < raster.size(); ++i)
            raster[i] = static_cast<uint8_t>(i * 29 + seed);
        ++seed;
        ASSERT_EQ(pci(*d, {0xF0, 0}), STATUS_DONE);
        for (size_t at = 0; at < raster.size(); at += c.writeBytes) {
            const uint32_t n = static_cast<uint32_t>(std::min(c.writeBytes, raster.size() - at));
            p::DeviceOverlapped o;
            ASSERT_EQ(d->write(raster.data() + at, n, o), p::ERROR_IO_PENDING);
            d->result(o, nullptr, true);
        }
        EXPECT_EQ(pci(*d, frame2(0x81, 64, c.height)), STATUS_DONE);
        EXPECT_EQ(pci(*d, frame2(0x82, 2400, 2400)), STATUS_DONE);
        EXPECT_EQ(pci(*d, {0xF1, 0}), STATUS_DONE);
        const PageResult r = card_for_unit("BirchmontSB0")->last_page();
        ASSERT_TRUE(r.ok) << r.status;
        TiffPage film;
        ASSERT_TRUE(read_tiff(r.film, &film));
        EXPECT_EQ(film.height, c.height);
        EXPECT_EQ(film.rows, raster);
    }
}

TEST_F(SimCardTest, AnIncompletePageGetsAFailedSidecarAndNoFilm)
{
    auto d = p::Device::open("BirchmontSB0");
    ASSERT_NE(d, nullptr);
    auto raster = page_raster();
    raster.resize(20);
    EXPECT_EQ(image_page(*d, raster), STATUS_ERROR);
    PageResult r = card_for_unit("BirchmontSB0")->last_page();
    EXPECT_EQ(r.status, "failed: received 2 of 4 lines and 4 bytes");
    EXPECT_TRUE(r.film.empty());
    EXPECT_EQ(pci(*d, {0x2C}), STATUS_RESPONSE);
    EXPECT_EQ(response(*d).size(), 2 + r.status.size());

    // A page still open when the card closes did not end normally.
    EXPECT_EQ(pci(*d, {0xF0, 0}), STATUS_DONE);
    d.reset();
    r = card_for_unit("BirchmontSB0")->last_page();
    EXPECT_EQ(r.status, "failed: device closed before End Page");
    EXPECT_EQ(read_text(r.sidecar).find("status=failed: device closed before End Page\n") != std::string::npos, true);
    EXPECT_FALSE(std::filesystem::exists(film_folder() / "BirchmontSB0-000002.tif"));
}

// A film the recorder cannot write is a failed page: End Page answers the error with the
// reason, and nothing under the film's name is left. Once the folder takes files again,
// the next page is filmed as usual. (A regular file in the folder's place, or a folder in
// the film's, stops root as well.)
TEST_F(SimCardTest, AFilmThatCannotBeWrittenFailsItsPage)
{
    const struct {
        const char* what;
        const char* blocker;  // made a regular file, or a folder when it ends in "/"
        const char* reason;   // the status begins with it
        bool sidecar;         // the failed page's sidecar is there
    } cases[] = {
        {"no folder can be made", "film", "failed: I/O error: cannot create a film sidecar in ", false},
        {"the film cannot be written", "film/.BirchmontSB0-000001.tif.part/",
         "failed: I/O error: cannot create ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        forget_cards();
        std::filesystem::remove_all(film_folder());
        const std::filesystem::path blocker = dir_ / c.blocker;
        if (std::string(c.blocker).ends_with('/'))
            std::filesystem::create_directories(blocker / "inside");
        else
            std::ofstream(blocker) << "not a folder";
        auto d = p::Device::open("BirchmontSB0");
        ASSERT_NE(d, nullptr);
        const auto raster = page_raster();
        EXPECT_EQ(image_page(*d, raster), STATUS_ERROR);
        PageResult r = card_for_unit("BirchmontSB0")->last_page();
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.status.starts_with(c.reason)) << r.status;
        EXPECT_TRUE(r.film.empty());
        EXPECT_EQ(r.sidecar.empty(), !c.sidecar);
        if (c.sidecar) {
            EXPECT_NE(read_text(r.sidecar).find("status=" + r.status + "\n"), std::string::npos);
        }
        EXPECT_EQ(pci(*d, {0x2C}), STATUS_RESPONSE);
        const auto text = response(*d);
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(std::string(text.begin() + 2, text.end()), r.status.substr(0, 255));

        std::filesystem::remove_all(blocker);
        EXPECT_EQ(image_page(*d, raster), STATUS_DONE);
        r = card_for_unit("BirchmontSB0")->last_page();
        EXPECT_TRUE(r.ok) << r.status;
        TiffPage film;
        ASSERT_TRUE(read_tiff(r.film, &film)) << r.film;
        EXPECT_EQ(film.rows, raster);
        std::size_t films = 0;
        for (const auto& entry : std::filesystem::directory_iterator(film_folder()))
            films += entry.path().extension() == ".tif";
        EXPECT_EQ(films, 1u);
    }
}

TEST_F(SimCardTest, FaultsFailTheirPageAndNeverFilmIt)
{
    const struct {
        const char* faults;
        int start_status;     // of Send Start Page
        int end_status;       // of Send End Page
        const char* status;   // in the sidecar
    } cases[] = {
        {"media-out", STATUS_ERROR, STATUS_ERROR, "failed: media out"},
        {"offline page=1", STATUS_ERROR, STATUS_ERROR, "failed: offline"},
        {"io-error line=3", STATUS_DONE, STATUS_ERROR, "failed: I/O error at line 3"},
        {"no-answer command=0xF1", STATUS_DONE, -1, "failed: no answer to command 0xF1"},
        {"refuse command=0xF1", STATUS_DONE, STATUS_ERROR, "failed: command 0xF1 refused"},
        {"media-out page=2", STATUS_DONE, STATUS_DONE, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        forget_cards();
        set_device("BirchmontSB0", "Faults", c.faults);
        auto d = p::Device::open("BirchmontSB0");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(pci(*d, frame2(0x81, 64, 4)), std::string(c.faults).starts_with("offline") ||
                                                        std::string(c.faults) == "media-out"
                                                    ? STATUS_ERROR
                                                    : STATUS_DONE);
        // Queries still answer: the error text comes from the profile.
        EXPECT_EQ(pci(*d, {0x2A}), STATUS_RESPONSE);
        const auto online = response(*d);
        ASSERT_EQ(online.size(), 5u);
        EXPECT_EQ(online[1], std::string(c.faults).starts_with("offline") ? 0 : 1);
        EXPECT_EQ(pci(*d, {0xF0, 0}), c.start_status);
        const auto raster = page_raster();
        p::DeviceOverlapped o;
        d->write(raster.data(), 16, o);
        uint32_t bytes = 0;
        const uint32_t first = d->result(o, &bytes, true);
        d->write(raster.data() + 16, 16, o);
        const uint32_t second = d->result(o, &bytes, true);
        if (std::string(c.faults).starts_with("io-error")) {
            EXPECT_EQ(first, p::ERROR_SUCCESS);
            EXPECT_EQ(second, p::ERROR_GEN_FAILURE);
        }
        if (std::string(c.faults).starts_with("offline")) {
            EXPECT_EQ(first, p::ERROR_NOT_READY);
        }
        EXPECT_EQ(pci(*d, {0xF1, 0}), c.end_status);
        if (std::string(c.faults) == "media-out") {
            EXPECT_EQ(pci(*d, {0x2C}), STATUS_RESPONSE);
            const auto text = response(*d);
            EXPECT_EQ(std::string(text.begin() + 2, text.end()), "Media out");
        }
        d.reset();
        const PageResult r = card_for_unit("BirchmontSB0")->last_page();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.film.empty(), r.status != "ok");
        EXPECT_NE(read_text(r.sidecar).find("status=" + std::string(c.status) + "\n"), std::string::npos);
        std::filesystem::remove_all(film_folder());
    }
}

// A page that fails at End Page is answered as the recorder answers a failed command: its
// error status, then Get device error gives the profile's class and number (where it has
// them) and the page's reason. Status 4 would say the card has no End Page.
TEST_F(SimCardTest, AFailedEndPageAnswersTheRecordersErrorWithTheReason)
{
    const struct {
        const char* model;
        int status;
        std::string code;
    } cases[] = {
        {"generic", STATUS_ERROR, ""},
        {"quillon/quillon 300", 0xFF, "\x04\x54"},
        {"tiderow/DT-R 3100", 0xFF, "\x14\x45"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        forget_cards();
        set_device("BirchmontSB0", "Model", c.model);
        auto d = p::Device::open("BirchmontSB0");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(pci(*d, {0xF1, 0}), c.status) << "no page";
        EXPECT_EQ(pci(*d, {0x2C}), STATUS_RESPONSE);
        auto text = response(*d);
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(std::string(text.begin() + 2, text.end()), c.code + "End Page without a page");

        auto raster = page_raster();
        raster.resize(20);
        EXPECT_EQ(image_page(*d, raster), c.status) << "a short page";
        EXPECT_EQ(pci(*d, {0x2C}), STATUS_RESPONSE);
        text = response(*d);
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(std::string(text.begin() + 2, text.end()), c.code + "failed: received 2 of 4 lines and 4 bytes");
        EXPECT_TRUE(card_for_unit("BirchmontSB0")->last_page().film.empty());
    }
}

// Behind the LI2 interface no Start Page comes: the first raster write begins the page,
// and End Page films it as any other.
TEST_F(SimCardTest, AnLi2RecordersRasterBeginsItsPage)
{
    set_device("BirchmontSB0", "Model", "quillon/quillon LI2 Only");
    auto d = p::Device::open("BirchmontSB0");
    ASSERT_NE(d, nullptr);
    const auto raster = page_raster();
    for (uint32_t page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(pci(*d, frame2(0x81, 64, 4)), STATUS_DONE);
        EXPECT_EQ(pci(*d, frame2(0x85, 8, 16)), STATUS_DONE);
        EXPECT_EQ(card_for_unit("BirchmontSB0")->pages_started(), page - 1) << "no page before its raster";
        p::DeviceOverlapped o;
        EXPECT_EQ(d->write(raster.data(), 16, o), p::ERROR_IO_PENDING);
        d->result(o, nullptr, true);
        EXPECT_EQ(d->write(raster.data() + 16, 16, o), p::ERROR_IO_PENDING);
        d->result(o, nullptr, true);
        EXPECT_EQ(card_for_unit("BirchmontSB0")->pages_started(), page);
        EXPECT_EQ(pci(*d, {0xF1, 0}), STATUS_DONE);
        const PageResult r = card_for_unit("BirchmontSB0")->last_page();
        EXPECT_EQ(r.page, page);
        ASSERT_TRUE(r.ok) << r.status;
        TiffPage film;
        ASSERT_TRUE(read_tiff(r.film, &film)) << r.film;
        EXPECT_EQ(film.rows, raster);
    }
    EXPECT_EQ(pci(*d, {0xF1, 0}), 0xFF) << "End Page with no raster since the last";
}

// A media-out fault on one command: only that command finds the media out. The page's
// sidecar names the spindle or tray the recorder was last given.
TEST_F(SimCardTest, MediaOutOnOneCommandAndTheSelectedMediaSource)
{
    set_device("BirchmontSB0", "Faults", "media-out command=0x82");
    auto d = p::Device::open("BirchmontSB0");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pci(*d, {0x44, 2, 0, 0, 0}), STATUS_DONE);
    EXPECT_EQ(pci(*d, {0xF0, 0}), STATUS_DONE);
    EXPECT_EQ(pci(*d, frame2(0x82, 2400, 2400)), STATUS_ERROR);
    EXPECT_EQ(pci(*d, frame2(0x81, 64, 4)), STATUS_DONE);
    EXPECT_EQ(pci(*d, {0xF1, 0}), STATUS_ERROR);
    d.reset();
    const PageResult r = card_for_unit("BirchmontSB0")->last_page();
    EXPECT_EQ(r.status, "failed: media out");
    EXPECT_NE(read_text(r.sidecar).find("\nmedia=2\nstatus=failed: media out\n"), std::string::npos)
        << read_text(r.sidecar);
}

// The recorder learns a page's job name after Start Page, as the modules send it; a page
// refused at Start Page has no name yet and must not be filed under the job before it.
TEST_F(SimCardTest, APageCarriesOnlyItsOwnJobName)
{
    set_device("BirchmontSB0", "Faults", "media-out page=2");
    auto d = p::Device::open("BirchmontSB0");
    ASSERT_NE(d, nullptr);
    const std::vector<uint8_t> name{0xF4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 0};
    EXPECT_EQ(pci(*d, frame2(0x81, 64, 4)), STATUS_DONE);
    EXPECT_EQ(pci(*d, {0xF0, 0}), STATUS_DONE);
    EXPECT_EQ(pci(*d, name), STATUS_DONE);
    const auto raster = page_raster();
    p::DeviceOverlapped o;
    EXPECT_EQ(d->write(raster.data(), static_cast<uint32_t>(raster.size()), o), p::ERROR_IO_PENDING);
    d->result(o, nullptr, true);
    EXPECT_EQ(pci(*d, {0xF1, 0}), STATUS_DONE);
    EXPECT_EQ(read_text(card_for_unit("BirchmontSB0")->last_page().sidecar).substr(0, 7), "job=A\np");

    EXPECT_EQ(pci(*d, {0xF0, 0}), STATUS_ERROR);
    d.reset();
    const PageResult r = card_for_unit("BirchmontSB0")->last_page();
    EXPECT_EQ(r.page, 2u);
    EXPECT_EQ(read_text(r.sidecar).substr(0, 8), "job=\npag");
    EXPECT_NE(read_text(r.sidecar).find("status=failed: media out\n"), std::string::npos) << read_text(r.sidecar);
}

// A recorder waiting for its software answers the back end's status; the download's
// records are kept as they came, other engine commands only taken.
TEST_F(SimCardTest, TheBackEndStatusAndTheSoftwareDownload)
{
    set_device("BirchmontSB0", "Model", "quillon/quillon 630");
    auto d = p::Device::open("BirchmontSB0");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pci(*d, {0xF5, 5, 10, 2, 4, 0, 16}), STATUS_RESPONSE);
    EXPECT_EQ(response(*d), (std::vector<uint8_t>{0xE0, 8, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(pci(*d, {0xF5, 5, 12, 2, 4, 0x00, 0x4B}), STATUS_DONE);  // serial rate
    EXPECT_EQ(pci(*d, {0xF5, 5, 10, 2, 4, 0x0A, 0x1B}), STATUS_DONE);
    EXPECT_EQ(pci(*d, {0xF5, 4, 10, 1, 4, 0xFF}), STATUS_DONE);
    d.reset();
    EXPECT_EQ(card_for_unit("BirchmontSB0")->download_records(),
              (std::vector<std::vector<uint8_t>>{{0x0A, 0x1B}, {0xFF}}));
    EXPECT_EQ(read_text(film_folder() / "download.dld"), "0A1B\nFF\n");

    // Without the profile's line the back end is not waiting: done, no response.
    set_device("BirchmontSB0", "Model", "quillon/quillon 830");
    d = p::Device::open("BirchmontSB0");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pci(*d, {0xF5, 5, 10, 2, 4, 0, 16}), STATUS_DONE);
}

TEST_F(SimCardTest, BusyCountsPerPage)
{
    set_device("BirchmontSB0", "Faults", "busy count=2 page=1");
    auto d = p::Device::open("BirchmontSB0");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pci(*d, {0xF0, 0}), STATUS_BUSY);
    EXPECT_EQ(pci(*d, {0xF0, 0}), STATUS_BUSY);
    EXPECT_EQ(card_for_unit("BirchmontSB0")->pages_started(), 0u) << "a busy card takes nothing";
    EXPECT_EQ(pci(*d, {0xF0, 0}), STATUS_DONE);
    EXPECT_EQ(pci(*d, {0x07}), STATUS_DONE);
}

// With a command the busy run begins at that command: what comes before it is taken, and
// the polls after it are busy too until the count is used up.
TEST_F(SimCardTest, BusyOnACommandBeginsThere)
{
    set_device("BirchmontSB0", "Faults", "busy count=3 command=0x09 page=1");
    auto d = p::Device::open("BirchmontSB0");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pci(*d, {0xF0, 0}), STATUS_DONE);
    EXPECT_EQ(pci(*d, {0x07}), STATUS_DONE);
    EXPECT_EQ(pci(*d, {0x09}), STATUS_BUSY);
    EXPECT_EQ(pci(*d, {0x1F}), STATUS_BUSY);
    EXPECT_EQ(pci(*d, {0x1F}), STATUS_BUSY);
    EXPECT_EQ(pci(*d, {0x09}), STATUS_DONE);
}

TEST_F(SimCardTest, BadSetUpsDoNotOpen)
{
    std::string message;
    uint32_t error = 0;
    set_device("BirchmontSB2", "Faults", "jam");
    EXPECT_EQ(p::Device::open("BirchmontSB2", &error, &message), nullptr);
    EXPECT_EQ(message, "device BirchmontSB2 (HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane Quenbry\\Devices\\BirchmontSB2): "
                       "fault script line 1: unknown fault \"jam\"");
    set_device("BirchmontSB3", "Model", "nobody/Nothing");
    EXPECT_EQ(p::Device::open("BirchmontSB3", &error, &message), nullptr);
    EXPECT_NE(message.find("no simulated recorder profile \"nobody/Nothing\""), std::string::npos);
    EXPECT_EQ(p::Device::open("pers4", &error, &message), nullptr);
    EXPECT_EQ(p::Device::open("DorvaneScsiPrinter8", &error, &message), nullptr);
    EXPECT_NE(message.find("the simulated card serves"), std::string::npos);
}

}  // namespace
}  // namespace vq::devsim

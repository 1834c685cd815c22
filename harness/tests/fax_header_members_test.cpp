// The fax page header object's destination list, text fields, formatting, writing and
// reading through file objects and paths.
#include "harness/page_file_fax.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "page_files.h"
#include "scripted_plugin_fixture.h"
#include "platform/system_error.h"
#include "test_pages.h"

namespace vq::harness {
namespace {

std::string text_of(const char* buffer, size_t size)
{
    return std::string(buffer, size);
}

IFax2Header sample_header()
{
    IFax2Header h;
    FaxHeader& r = h.Header();
    r.ImageWidth = 1000;
    r.ImageHeight = 200;
    r.DataWidth = 1008;
    r.Compression = FAX_COMPRESSION_G4;
    r.ResolutionMultiplier = 1;
    r.XResolution = r.YResolution = 2400;
    r.Layer = 2;
    r.CreateTime = {1, 2, 3, 4, 5, 106, 0, 0, 0};
    h.SetJobName("Round trip");
    h.SetCreator("tests");
    h.SetMux("mux 1");
    h.AddDestination("North");
    h.AddDestination("South");
    return h;
}

// The same record, but for the creation time's week and year days, which parsing works out.
void expect_same_record(const IFax2Header& got, const IFax2Header& want)
{
    FaxHeader expected = want.Header();
    expected.CreateTime.tm_wday = got.Header().CreateTime.tm_wday;
    expected.CreateTime.tm_yday = got.Header().CreateTime.tm_yday;
    EXPECT_EQ(std::memcmp(&got.Header(), &expected, sizeof expected), 0);
}

class FaxHeaderMembersTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return (folder.path() / name).string(); }
    test::TempFolder folder;
};

TEST(FaxHeaderDestinationsTest, ListCutsAndLimits)
{
    IFax2Header h;
    std::string names;
    for (int i = 0; i < 70; ++i)
        names += "D" + std::to_string(i) + '\0';
    names += '\0';
    EXPECT_EQ(h.SetDestinations(names.c_str()), 1);
    EXPECT_EQ(h.Header().NumDestinations, 64);
    EXPECT_EQ(h.GetDestinationName(63), "D63");
    EXPECT_EQ(h.AddDestination("more"), 0);
    EXPECT_EQ(h.SetDestination(64, "x"), 0);
    EXPECT_EQ(h.SetDestination(-1, "x"), 0);
    EXPECT_EQ(h.ClearDestinations(), 64);
    EXPECT_EQ(h.Header().NumDestinations, 0);
    EXPECT_EQ(h.GetDestinationName(0), "");

    EXPECT_EQ(h.AddDestination("ABCDEFGHIJKLMNOPQRST"), 1);  // 20 characters: the first 15 kept
    EXPECT_EQ(h.GetDestinationName(0), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(h.SetDestination(5, "Six"), 1);
    EXPECT_EQ(h.Header().NumDestinations, 6);
    EXPECT_EQ(h.GetDestinationName(5), "Six");
    EXPECT_EQ(h.GetDestinationName(-1), "");
    EXPECT_EQ(h.GetDestinationName(6), "");
    EXPECT_EQ(h.SetDestinations(nullptr), 1);
    EXPECT_EQ(h.Header().NumDestinations, 0);
}

TEST(FaxHeaderDestinationsTest, GetDestinationsFitsOrStops)
{
    IFax2Header h;
    h.SetDestinations(std::string("A\0BB\0CCC\0\0", 10).c_str());
    ASSERT_EQ(h.Header().NumDestinations, 3);
    char buffer[12];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(h.GetDestinations(buffer, 11), 1);
    EXPECT_EQ(text_of(buffer, 10), std::string("A\0BB\0CCC\0\0", 10));
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(h.GetDestinations(buffer, 10), 0);
    EXPECT_EQ(text_of(buffer, 6), std::string("A\0BB\0\0", 6));
}

TEST(FaxHeaderDestinationsTest, TextFieldsAreCut)
{
    IFax2Header h;
    h.SetJobName(std::string(40, 'j').c_str());
    h.SetCreator(std::string(20, 'c').c_str());
    h.SetMux(std::string(40, 'm').c_str());
    EXPECT_EQ(h.GetJobName(), std::string(31, 'j'));
    EXPECT_EQ(std::string(h.Header().Creator), std::string(15, 'c'));
    EXPECT_EQ(std::string(h.Header().Mux, strnlen(h.Header().Mux, sizeof h.Header().Mux)), std::string(32, 'm'));
    EXPECT_EQ(h.Header().spare, 0);

    IFax2Header copy(sample_header());
    EXPECT_EQ(copy.GetJobName(), "Round trip");
    EXPECT_EQ(copy.Status(), 0u);
}

TEST_F(FaxHeaderMembersTest, FormatAndWriteRefuseATooLargeHeader)
{
    IFax2Header h = sample_header();
    h.Header().HeaderSize = 100;
    std::vector<char> buffer(400);
    EXPECT_EQ(h.Format(buffer.data(), buffer.size(), 1), FAX_HEADER_TOO_LARGE);
    EXPECT_EQ(h.ErrorText(), "Header is too large");
    EXPECT_EQ(h.Format(buffer.data(), 50, 1), FAX_HEADER_FORMAT_ERROR);

    const std::string file = path("large.fax");
    EXPECT_EQ(h.WriteToFile(file.c_str(), 1), FAX_HEADER_TOO_LARGE);
    EXPECT_EQ(h.ErrorText(), "Header is too large");
    EXPECT_EQ(testing::read_file(file).size(), 0u);  // nothing written

    h.Header().HeaderSize = 0;
    EXPECT_EQ(h.WriteToFile(file.c_str(), 1), 0u);
    EXPECT_EQ(testing::read_file(file).size(), 0u);
}

TEST_F(FaxHeaderMembersTest, WriteToFileRewritesTheHeaderAndKeepsTheBody)
{
    const auto page = kz::testing::make_random_page(64, 10, 1);
    testing::FaxFileOptions o;
    o.compression = FAX_COMPRESSION_RAW;
    const auto original = testing::make_fax_file(page, o);
    const std::string file = path("page.fax");
    testing::write_file(file, original);

    IFax2Header h = sample_header();
    ASSERT_EQ(h.WriteToFile(file.c_str(), 1), 0u) << h.ErrorText();
    const auto rewritten = testing::read_file(file);
    ASSERT_EQ(rewritten.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin() + 4096, original.end(), rewritten.begin() + 4096));

    // The text parses with Extract to the same record, and reads back through a file object.
    IFax2Header back;
    ASSERT_EQ(back.Extract(reinterpret_cast<const char*>(rewritten.data()), 4096), 0u) << back.ErrorText();
    expect_same_record(back, h);
    FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    IFax2Header read;
    EXPECT_EQ(read.ReadFromCFile(f), 0u);
    std::fclose(f);
    expect_same_record(read, h);

    // A new path is created; one in a missing folder fails with its code and text.
    const std::string fresh = path("fresh.fax");
    EXPECT_EQ(h.WriteToFile(fresh.c_str(), 0), 0u);
    IFax2Header again;
    EXPECT_EQ(again.ReadFromFile(fresh.c_str()), 0u) << again.ErrorText();
    EXPECT_EQ(again.GetDestinationName(1), "South");
    const std::string missing = path("no/such.fax");
    const uint32_t code = h.WriteToFile(missing.c_str(), 1);
    EXPECT_EQ(code, platform::win32_error_from_errno(ENOENT));
    EXPECT_EQ(h.ErrorText(), "File write error: " + missing + " [" + std::to_string(code) + "]");
}

TEST_F(FaxHeaderMembersTest, WriteAtAnOffsetAndItsFailure)
{
    IFax2Header h = sample_header();
    const std::string file = path("offset.fax");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const off_t offset = 100;
    EXPECT_EQ(h.Write(fd, &offset, 1), 0u);
    ::close(fd);
    const auto bytes = testing::read_file(file);
    ASSERT_EQ(bytes.size(), 4196u);
    IFax2Header back;
    EXPECT_EQ(back.Extract(reinterpret_cast<const char*>(bytes.data()) + 100, 4096), 0u);
    EXPECT_EQ(back.GetJobName(), "Round trip");

    const int readOnly = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    const uint32_t code = h.Write(readOnly, nullptr, 1);
    ::close(readOnly);
    EXPECT_EQ(code, platform::win32_error_from_errno(EBADF));
    EXPECT_EQ(h.ErrorText(), "Header write error [" + std::to_string(code) + "]");
}

// A header whose text runs past 4096 bytes (a later version's extra keys) is read whole.
std::vector<uint8_t> long_header(uint32_t declared, size_t fileSize)
{
    IFax2Header h = sample_header();
    h.Header().FaxHeaderVersion = 4;
    h.Header().HeaderSize = 8192;
    std::vector<char> text(16384);
    EXPECT_EQ(h.Format(text.data(), text.size(), 0), 0u);
    std::string s(text.data());
    const std::string key = "/HeaderSize 8192";
    s.replace(s.find(key), key.size(), "/HeaderSize " + std::to_string(declared));
    const size_t end = s.find("\n>>");
    std::string extra;
    while (extra.size() < 5000)
        extra += "\n /Extra value";
    s.insert(end, extra);
    std::vector<uint8_t> file(s.begin(), s.end());
    file.resize(fileSize, ' ');
    return file;
}

TEST_F(FaxHeaderMembersTest, ReadsALongHeaderWholeAndRefusesOneLargerThanTheFile)
{
    const std::string file = path("long.fax");
    testing::write_file(file, long_header(8192, 9000));
    IFax2Header h;
    EXPECT_EQ(h.ReadFromFile(file.c_str()), 0u) << h.ErrorText();
    EXPECT_EQ(h.Header().HeaderSize, 8192u);
    EXPECT_EQ(h.GetJobName(), "Round trip");
    FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(h.ReadFromCFile(f), 0u) << h.ErrorText();
    std::fclose(f);

    // A forged HeaderSize asks for more than the file holds: refused, nothing allocated.
    testing::write_file(file, long_header(4000000000u, 9000));
    f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(h.ReadFromCFile(f), FAX_HEADER_FORMAT_ERROR);
    std::fclose(f);
    EXPECT_EQ(h.ErrorText(), "Header size 4000000000 is larger than the file");
}

TEST_F(FaxHeaderMembersTest, ReadFromFileFailures)
{
    const std::string small = path("small.fax");
    testing::write_file(small, std::vector<uint8_t>(100, 'x'));
    IFax2Header h;
    EXPECT_EQ(h.ReadFromFile(small.c_str()), FAX_HEADER_FORMAT_ERROR);
    EXPECT_EQ(h.ErrorText(), "Header format error");

    const std::string missing = path("missing.fax");
    EXPECT_EQ(h.ReadFromFile(missing.c_str()), 2u);
    EXPECT_EQ(h.ErrorText(), "Fax header read error: " + missing + " [2]");

    FILE* empty = std::fopen(small.c_str(), "rb");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(h.ReadFromCFile(empty), FAX_HEADER_FORMAT_ERROR);
    std::fclose(empty);
}

}  // namespace
}  // namespace vq::harness

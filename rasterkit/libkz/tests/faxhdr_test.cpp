#include "faxhdr.h"
#include "memory_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using namespace vq::kz::testing;

namespace {

FaxHeader sample_header()
{
    FaxHeader h{};
    h.FaxHeaderVersion = 3;
    h.HeaderSize = 4096;
    h.Size = 123456;
    std::strcpy(h.JobName, "Brochure p1");
    h.PageNumber = 2;
    h.NumberOfPages = 8;
    std::strcpy(h.Creator, "sheetbank");
    h.CreateTime = {49, 43, 13, 28, 5, 101, 0, 0, 0};
    h.ImageWidth = 19843;
    h.ImageHeight = 28063;
    h.DataWidth = 19872;
    h.BandHeight = 64;
    h.Compression = 2000;
    h.ResolutionMultiplier = 1;
    h.XResolution = 2400;
    h.YResolution = 2400;
    h.LeftMargin = 10;
    h.RightMargin = 11;
    h.TopMargin = 12;
    h.BottomMargin = 13;
    h.Layer = 5;
    h.PSet = -4;
    h.ImageNegate = 1;
    h.DoubleTruck = 0;
    h.Mirror = 1;
    h.Rotation = 90;
    h.Priority = -1;
    h.NumDestinations = 2;
    std::strcpy(h.Destination[0], "Platesetter1");
    std::strcpy(h.Destination[1], "Proof");
    h.JobID = 4000000000u;
    std::strcpy(h.Mux, "mux A");
    return h;
}

const char kSampleText[] =
    "<<\n"
    " /FaxHeaderVersion 3\n"
    " /HeaderSize 4096\n"
    " /Size 123456\n"
    " /JobName Brochure p1\n"
    " /PageNumber 2\n"
    " /NumberOfPages 8\n"
    " /Creator sheetbank\n"
    " /CreateTime 2001:06:28 13:43:49\n"
    " /ImageWidth 19843\n"
    " /ImageHeight 28063\n"
    " /DataWidth 19872\n"
    " /BandHeight 64\n"
    " /Compression 2000\n"
    " /ResolutionMultiplier 1\n"
    " /XResolution 2400\n"
    " /YResolution 2400\n"
    " /LeftMargin 10\n"
    " /RightMargin 11\n"
    " /TopMargin 12\n"
    " /BottomMargin 13\n"
    " /Layer 5\n"
    " /PSet -4\n"
    " /ImageNegate true\n"
    " /DoubleTruck false\n"
    " /Mirror true\n"
    " /Rotation 90\n"
    " /Priority -1\n"
    " /JobID 4000000000\n"
    " /Mux mux A\n"
    ">>\n"
    "<<\n"
    " /NumDestinations 2\n"
    " /Destination Platesetter1\n"
    " /Destination Proof\n"
    ">>\n";

std::string create(const FaxHeader& h, int pad = 0, int* result = nullptr, const char** error_out = nullptr)
{
    std::string buffer(h.HeaderSize + 1, '\x7f');
    const char* error = "unset";
    int n = createFaxHeader(buffer.data(), buffer.size(), &h, pad, &error);
    if (result)
        *result = n;
    if (error_out)
        *error_out = error;
    return n > 0 ? buffer.substr(0, static_cast<size_t>(n)) : std::string();
}

int parse(const std::string& text, FaxHeader& h, const char** error)
{
    return extractFaxHeader(text.data(), text.size(), &h, error);
}

// Replaces the first occurrence of from.
std::string edited(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

class FaxHeaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        saved_tz_ = tz ? tz : "";
        had_tz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_tz_;
    bool had_tz_ = false;
};

TEST_F(FaxHeaderTest, WritesTheTextForm)
{
    FaxHeader h = sample_header();
    int n = 0;
    const char* error = nullptr;
    EXPECT_EQ(create(h, 0, &n, &error), kSampleText);
    EXPECT_EQ(n, static_cast<int>(std::strlen(kSampleText)));
    EXPECT_STREQ(error, "");
}

TEST_F(FaxHeaderTest, PadsWithSpacesToHeaderSize)
{
    FaxHeader h = sample_header();
    std::string buffer(4096, '\0');
    const char* error = nullptr;
    EXPECT_EQ(createFaxHeader(buffer.data(), buffer.size(), &h, 1, &error), 4096);
    EXPECT_EQ(buffer.substr(0, std::strlen(kSampleText)), kSampleText);
    EXPECT_EQ(buffer.find_first_not_of(' ', std::strlen(kSampleText)), std::string::npos);
}

TEST_F(FaxHeaderTest, ParsesWhatItWritesWithTheTimeNormalised)
{
    FaxHeader h = sample_header();
    std::string text = create(h, 1);
    FaxHeader back{};
    const char* error = "unset";
    EXPECT_EQ(parse(text, back, &error), static_cast<int>(std::strlen(kSampleText)));
    EXPECT_STREQ(error, "");
    h.CreateTime.tm_wday = 4;    // 28 June 2001 was a Thursday
    h.CreateTime.tm_yday = 178;  // the 179th day of the year
    h.CreateTime.tm_isdst = 0;
    EXPECT_EQ(std::memcmp(&back, &h, sizeof h), 0);
    EXPECT_EQ(back.CreateTime.tm_mday, 28);
    EXPECT_EQ(back.CreateTime.tm_mon, 5);
    EXPECT_EQ(back.CreateTime.tm_year, 101);
    EXPECT_EQ(back.CreateTime.tm_hour, 13);
    EXPECT_EQ(back.CreateTime.tm_min, 43);
    EXPECT_EQ(back.CreateTime.tm_sec, 49);
}

TEST_F(FaxHeaderTest, VersionOneHasNeitherJobIdNorMux)
{
    FaxHeader h = sample_header();
    h.FaxHeaderVersion = 1;
    std::string text = create(h);
    EXPECT_EQ(text.find("/JobID"), std::string::npos);
    EXPECT_EQ(text.find("/Mux"), std::string::npos);
    EXPECT_NE(text.find("/NumDestinations 2"), std::string::npos);
    FaxHeader back = sample_header();
    const char* error = nullptr;
    EXPECT_GT(parse(text, back, &error), 0);
    EXPECT_EQ(back.JobID, 0u);
    EXPECT_STREQ(back.Mux, "");
    EXPECT_EQ(back.NumDestinations, 2);

    h.FaxHeaderVersion = 2;
    text = create(h);
    EXPECT_NE(text.find(" /Priority -1\n /JobID 4000000000\n>>\n"), std::string::npos);
    EXPECT_EQ(text.find("/Mux"), std::string::npos);
}

TEST_F(FaxHeaderTest, LaterVersionsMayCarryUnknownKeys)
{
    FaxHeader h = sample_header();
    h.FaxHeaderVersion = 4;
    std::string v4 = edited(create(h), " /Mux mux A\n>>", " /Mux mux A\n /Anything goes here\n>>");
    FaxHeader back{};
    const char* error = nullptr;
    EXPECT_GT(parse(v4, back, &error), 0) << error;
    EXPECT_EQ(back.NumDestinations, 2);

    std::string v3 = edited(create(sample_header()), " /Mux mux A\n>>", " /Mux mux A\n /Anything goes here\n>>");
    EXPECT_LT(parse(v3, back, &error), 0);
    EXPECT_STREQ(error, "Unable skip to end of header");

    // A version-4 header that never ends.
    std::string open = create(h);
    open = open.substr(0, open.find(">>"));
    EXPECT_LT(parse(open, back, &error), 0);
    EXPECT_STREQ(error, "Unable skip to end of header");
}

TEST_F(FaxHeaderTest, BlanksAreFreeButKeysAndTheirOrderAreNot)
{
    FaxHeader back{};
    const char* error = nullptr;
    std::string indented = edited(edited(edited(kSampleText, "<<\n", "   <<\n"), " /Size", "\t\t  /Size  "),
                                  " /Layer 5", "/Layer\t5");
    EXPECT_GT(parse(indented, back, &error), 0) << error;
    EXPECT_EQ(back.Size, 123456u);

    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"swapped keys", edited(kSampleText, " /PageNumber 2\n /NumberOfPages 8\n", " /NumberOfPages 8\n /PageNumber 2\n"),
         "Header format error"},
        {"key in other case", edited(kSampleText, "/ImageWidth", "/imagewidth"), "Header format error"},
        {"no opening", edited(kSampleText, "<<\n", "<\n"), "Header format error"},
        {"boolean yes", edited(kSampleText, "/Mirror true", "/Mirror yes"), "Header format error"},
        {"number missing", edited(kSampleText, "/DataWidth 19872", "/DataWidth x"), "Header format error"},
        {"negative unsigned", edited(kSampleText, "/DataWidth 19872", "/DataWidth -8"), "Header format error"},
        {"number too large", edited(kSampleText, "/PageNumber 2", "/PageNumber 2147483648"), "Header format error"},
        {"bad time", edited(kSampleText, "2001:06:28 13:43:49", "2001-06-28 13:43:49"), "Header format error"},
        {"truncated", std::string(kSampleText).substr(0, 200), "Header format error"},
        {"missing end", edited(kSampleText, " /Mux mux A\n>>", " /Mux mux A\n]]"), "Unable skip to end of header"},
        {"empty", "", "Header format error"},
    };
    for (const Case& c : cases) {
        error = nullptr;
        EXPECT_LE(parse(c.text, back, &error), 0) << c.name;
        EXPECT_STREQ(error, c.error) << c.name;
    }
}

TEST_F(FaxHeaderTest, NoTextAtAllIsAFormatError)
{
    FaxHeader back{};
    const char* error = nullptr;
    EXPECT_EQ(extractFaxHeader(nullptr, 0, &back, &error), 0);
    EXPECT_STREQ(error, "Header format error");
}

TEST_F(FaxHeaderTest, BooleansInAnyCase)
{
    FaxHeader back{};
    const char* error = nullptr;
    std::string text = edited(edited(edited(kSampleText, "/ImageNegate true", "/ImageNegate TRUE"),
                                     "/DoubleTruck false", "/DoubleTruck FaLsE"),
                              "/Mirror true", "/Mirror tRuE");
    EXPECT_GT(parse(text, back, &error), 0);
    EXPECT_EQ(back.ImageNegate, 1);
    EXPECT_EQ(back.DoubleTruck, 0);
    EXPECT_EQ(back.Mirror, 1);
}

TEST_F(FaxHeaderTest, ValuesAreStrippedAndWordsEndAtBlanks)
{
    FaxHeader h = sample_header();
    std::strcpy(h.JobName, "two words ");
    std::strcpy(h.Creator, "rip one");
    std::strcpy(h.Mux, " a b ");
    FaxHeader back{};
    const char* error = nullptr;
    EXPECT_GT(parse(create(h), back, &error), 0);
    EXPECT_STREQ(back.JobName, "two words");
    EXPECT_STREQ(back.Creator, "rip");
    EXPECT_STREQ(back.Mux, "a b");
}

TEST_F(FaxHeaderTest, EmptyValuesReadBack)
{
    FaxHeader h = sample_header();
    h.JobName[0] = '\0';
    h.Creator[0] = '\0';
    h.Destination[1][0] = '\0';
    h.Mux[0] = '\0';
    FaxHeader back{};
    const char* error = nullptr;
    EXPECT_GT(parse(create(h), back, &error), 0) << error;
    EXPECT_STREQ(back.JobName, "");
    EXPECT_STREQ(back.Creator, "");
    EXPECT_STREQ(back.Mux, "");
    EXPECT_EQ(back.NumDestinations, 2);
    EXPECT_STREQ(back.Destination[0], "Platesetter1");
    EXPECT_STREQ(back.Destination[1], "");
}

TEST_F(FaxHeaderTest, ValuesThatDoNotFitTheirFieldsAreRefused)
{
    FaxHeader back{};
    const char* error = nullptr;
    const std::string n31(31, 'j'), n32(32, 'j'), n15(15, 'c'), n16(16, 'c');
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    std::string many = edited(kSampleText, " /NumDestinations 2\n", " /NumDestinations 65\n");
    const Case cases[] = {
        {"job name of 32", edited(kSampleText, "Brochure p1", n32), "Header format error"},
        {"creator of 16", edited(kSampleText, "sheetbank", n16), "Header format error"},
        {"mux of 32", edited(kSampleText, "mux A", n32), "Header format error"},
        {"destination of 16", edited(kSampleText, "Proof", n16), "Destination format error"},
        {"65 destinations", many, "Destination format error"},
        {"negative destinations", edited(kSampleText, " /NumDestinations 2\n", " /NumDestinations -1\n"),
         "Destination format error"},
        {"two announced, one given", edited(kSampleText, " /Destination Proof\n", ""), "Destination format error"},
        {"a very long line", edited(kSampleText, "Brochure p1", std::string(600, 'x')), "Header format error"},
    };
    for (const Case& c : cases) {
        error = nullptr;
        EXPECT_LE(parse(c.text, back, &error), 0) << c.name;
        EXPECT_STREQ(error, c.error) << c.name;
    }
    // Values that just fit.
    std::string fits = edited(edited(edited(kSampleText, "Brochure p1", n31), "sheetbank", n15), "Proof", n15);
    EXPECT_GT(parse(fits, back, &error), 0);
    EXPECT_EQ(back.JobName, n31);
    EXPECT_EQ(back.Creator, n15);
    EXPECT_EQ(back.Destination[1], n15);
}

TEST_F(FaxHeaderTest, WriterErrors)
{
    char buffer[64];
    const char* error = nullptr;
    EXPECT_EQ(createFaxHeader(buffer, sizeof buffer, nullptr, 1, &error), 0);
    EXPECT_STREQ(error, "No FaxHeader supplied");

    FaxHeader h = sample_header();
    EXPECT_EQ(createFaxHeader(buffer, sizeof buffer, &h, 1, &error), 0);
    EXPECT_STREQ(error, "Buffer is smaller than HeaderSize");

    // 64 destinations do not fit 1024 bytes.
    h.HeaderSize = 1024;
    h.NumDestinations = 64;
    for (int i = 0; i < 64; ++i)
        std::snprintf(h.Destination[i], sizeof h.Destination[i], "device%02d", i);
    std::string big(1024, '#');
    int n = createFaxHeader(big.data(), big.size(), &h, 1, &error);
    EXPECT_LT(n, -1024);
    EXPECT_STREQ(error, "Header is too large");
    EXPECT_EQ(big, std::string(1024, '#'));  // nothing written

    // A record whose fields lack their terminating zero is read within its fields.
    FaxHeader raw = sample_header();
    std::memset(raw.Creator, 'k', sizeof raw.Creator);
    std::string text = create(raw);
    EXPECT_NE(text.find(" /Creator kkkkkkkkkkkkkkkk\n"), std::string::npos);
}

TEST_F(FaxHeaderTest, CallbackStreamsCarryTheHeaderAndPositionTheBody)
{
    FaxHeader h = sample_header();
    callback_block* cb = make_callback_block();
    MemoryStream stream;
    MessageLog log;
    attach_stream(cb, &stream);
    attach_messages(cb, &log);
    EXPECT_EQ(print_FAXHeader_to_callback(&h, cb, 0xAB), 4096u);
    ASSERT_EQ(stream.data.size(), 4096u);
    const size_t length = std::strlen(kSampleText);
    EXPECT_EQ(std::string(stream.data.begin(), stream.data.begin() + static_cast<long>(length)), kSampleText);
    EXPECT_EQ(stream.data[length], 0);
    EXPECT_EQ(stream.data[length + 1], 0xAB);
    EXPECT_EQ(stream.data.back(), 0xAB);
    stream.data.push_back(0x5C);  // the first byte of the body

    stream.position = 0;
    FaxHeader* back = read_FAXHeader_from_callback(cb, nullptr);
    ASSERT_NE(back, nullptr) << log.text;
    EXPECT_STREQ(back->JobName, "Brochure p1");
    EXPECT_EQ(back->Destination[1], std::string("Proof"));
    EXPECT_EQ(stream.position, 4096u);
    callback_deallocate(cb, back, "FaxHeader");

    // A short stream and a damaged header.
    stream.position = 0;
    stream.data.resize(4000);
    EXPECT_EQ(read_FAXHeader_from_callback(cb, nullptr), nullptr);
    EXPECT_NE(log.text.find("not enough data, reading fax header"), std::string::npos);
    stream.data.assign(4096, ' ');
    stream.position = 0;
    FaxHeader mine{};
    EXPECT_EQ(read_FAXHeader_from_callback(cb, &mine), nullptr);
    EXPECT_NE(log.text.find("\nError at file position 254, parsing fax header: Header format error"),
              std::string::npos);

    // Too large for its own HeaderSize.
    log.text.clear();
    h.HeaderSize = 200;
    EXPECT_EQ(print_FAXHeader_to_callback(&h, cb, 0), 0u);
    EXPECT_EQ(log.text, "\ncreateFaxHeader failed\nHeader would be too large");

    // A failed write.
    h.HeaderSize = 4096;
    stream.data.clear();
    stream.position = 0;
    stream.write_capacity = 100;
    EXPECT_EQ(print_FAXHeader_to_callback(&h, cb, 0), 0u);
    EXPECT_NE(log.text.find("Writing faxheader"), std::string::npos);
    dispose_callback_block(cb);
}

TEST_F(FaxHeaderTest, StandardStreamsCarryTheHeader)
{
    FaxHeader h = sample_header();
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(print_FAXHeader_to_file(&h, f, ' '), 4096u);
    std::rewind(f);
    FaxHeader* back = read_FAXHeader_from_file(f);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Compression, 2000);
    EXPECT_EQ(back->NumDestinations, 2);
    EXPECT_EQ(std::ftell(f), 4096);
    callback_deallocate(dfcb(), back, "FAXHeader");
    std::fclose(f);
    dispose_default_callback_block();
}

}  // namespace

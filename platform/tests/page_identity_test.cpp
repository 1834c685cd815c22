#include "platform/page_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/tests/test_support.h"

using namespace vq::platform;
using vq::platform::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// An identity is put in place of the one a page file carries, where the page store writes it
// for the file's kind, and nowhere else: a file that carries none, or of no kind, stays as it
// was, and so does any page file given no identity.
TEST(PageIdentity, WrittenInPlaceOfTheOneAPageFileCarries)
{
    const TempDir dir;
    const std::string before = "0123456789abcdef";
    const std::string after = "fedcba9876543210";
    std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string(600, '\0');
    tiff.replace(TIFF_PAGE_IDENTITY_AT, PAGE_IDENTITY_BYTES, page_identity_field(before));
    std::string fax = "<<" + std::string(4094, ' ') + std::string(300, 'x');
    fax.replace(FAX_PAGE_IDENTITY_AT, PAGE_IDENTITY_BYTES, page_identity_field(before));
    const struct {
        const char* what;
        std::string bytes;
        bool carries;
    } rows[] = {
        {"a TIFF page file", tiff, true},
        {"a fax-header page file", fax, true},
        {"a fax-header page file that carries none", "<<" + std::string(4094, ' ') + "body", false},
        {"a file of no page kind", std::string(4096, 'P'), false},
        {"a file shorter than its field's place", "<<" + std::string(100, ' '), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path path = dir / "page";
        WriteBytes(path, row.bytes);
        EXPECT_FALSE(write_page_identity(path.string(), "not an identity"));
        EXPECT_EQ(ReadBytes(path), row.bytes);

        EXPECT_EQ(write_page_identity(path.string(), after), row.carries);
        const std::string now = ReadBytes(path);
        ASSERT_EQ(now.size(), row.bytes.size());
        if (!row.carries) {
            EXPECT_EQ(now, row.bytes);
            EXPECT_EQ(read_page_identity(path.string()), "");
            continue;
        }
        EXPECT_EQ(read_page_identity(path.string()), after);
        // Only the field's digits changed.
        std::string expected = row.bytes;
        const size_t at = expected.find(page_identity_field(before));
        expected.replace(at, PAGE_IDENTITY_BYTES, page_identity_field(after));
        EXPECT_EQ(now, expected);
    }
    EXPECT_FALSE(write_page_identity((dir / "none").string(), after));
    EXPECT_FALSE(fs::exists(dir / "none"));
}

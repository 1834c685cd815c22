/*
 * Checks how a path and a description turn into the settings of a file dialog. One parameterised
 * test runs a table of cases through make_file_dialog_request and compares the bar-separated
 * filter, the Qt name filters, the suffix, the title and the start path. A separate test gives
 * name_filters its bar-separated text directly.
 */
#include <gtest/gtest.h>

#include "harness/ui/file_filter.h"

namespace vq::harness {
namespace {

struct FilterCase {
    const char* name;
    const char* path;
    const char* description;
    const char* filter;
    QStringList nameFilters;
    const char* suffix;
};

// Must stay in the namespace of FilterCase, where GoogleTest finds it by argument lookup; a
// failure then shows the case's name instead of raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FileFilterTest, BuildsTheFilterTitleAndSuffix)
{
    const FilterCase& c = GetParam();
    const CAFileDialogRequest request = make_file_dialog_request(c.path, c.description);
    EXPECT_EQ(request.filter, c.filter);
    EXPECT_EQ(request.nameFilters, c.nameFilters);
    EXPECT_EQ(request.defaultSuffix, c.suffix);
    // Title and start path come through unchanged, even when empty.
    EXPECT_EQ(request.title, c.description);
    EXPECT_EQ(request.startPath, c.path);
}

// The type entry needs both a description and an extension, while the suffix needs the extension
// alone: EmptyDescription still yields "tif". The case names become part of the test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileFilterTest,
    ::testing::Values(
        FilterCase{"DescriptionAndExtension", "/out/page.tif", "Tiff image",
                   "Tiff image(*.tif)|*.tif|All files (*.*)|*.*||", {"Tiff image (*.tif)", "All files (*)"}, "tif"},
        FilterCase{"EmptyDescription", "/out/page.tif", "", "All files (*.*)|*.*||", {"All files (*)"}, "tif"},
        FilterCase{"EmptyPath", "", "Tiff image", "All files (*.*)|*.*||", {"All files (*)"}, ""},
        FilterCase{"NoExtension", "/out/page", "Tiff image", "All files (*.*)|*.*||", {"All files (*)"}, ""},
        // A dot in a folder's name is no extension of the file.
        FilterCase{"DotInFolder", "/out.d/page", "Page", "All files (*.*)|*.*||", {"All files (*)"}, ""},
        FilterCase{"LastDotCounts", "/out/page.1.pgb", "PGB page", "PGB page(*.pgb)|*.pgb|All files (*.*)|*.*||",
                   {"PGB page (*.pgb)", "All files (*)"}, "pgb"}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(NameFiltersTest, SeveralPatternsAndDescriptionsWithoutPatterns)
{
    // Semicolons between patterns become spaces, and a description that already ends in its
    // pattern does not get it twice.
    EXPECT_EQ(name_filters("Images|*.tif;*.pgb|Fax (*.fax)|*.fax||"),
              (QStringList{"Images (*.tif *.pgb)", "Fax (*.fax)"}));
    EXPECT_TRUE(name_filters("").isEmpty());
}

}  // namespace
}  // namespace vq::harness

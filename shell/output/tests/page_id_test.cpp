/*
 * Checks how page ids are drawn from a counter in the registry, and how an id is read from a file
 * name, found in it and replaced there. The counter tests set the "Id" and "Number" values, draw
 * with NextFileId and read the values back through stored(). The name tests run tables of names
 * and expected ids. The last two tests draw from several threads and from two processes at once
 * and gather the ids in a set, where a repeated id shows as a missing element.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "output_fixture.h"
#include "platform/registry.h"
#include "shell/base/registry_settings.h"
#include "shell/output/page_id.h"

namespace vq::shell::test {
namespace {

using PageIdTest = OutputTest;

// The marker 0xDEADBEEF is both the start value and the default, so a value that is missing from
// the registry is not mistaken for a stored 0, which the tests expect of "Id".
uint32_t stored(const char* value)
{
    uint32_t v = 0xDEADBEEF;
    ShellRegGetDWord(FILE_ID_SECTION, value, v, 0xDEADBEEF);
    return v;
}

TEST_F(PageIdTest, CounterStartsAtOneAndKeepsIdInTheTopByte)
{
    EXPECT_EQ(NextFileId(), 1u);
    EXPECT_EQ(NextFileId(), 2u);
    EXPECT_EQ(stored("Id"), 0u);
    EXPECT_EQ(stored("Number"), 2u);

    // "Id" fills bits 24 to 31 and the number the 24 bits below: 7 with the third draw gives 7 <<
    // 24 | 3 = 0x07000003. A changed "Id" does not restart the number.
    ShellRegSetDWord(FILE_ID_SECTION, "Id", 7);
    EXPECT_EQ(NextFileId(), 0x07000003u);
}

TEST_F(PageIdTest, CounterWrapsAndResetsABadId)
{
    // 0xFFFFFF is the last number that fits below the top byte, so the next draw starts again at
    // 1. An "Id" of 300 does not fit in a byte and is stored back as 0.
    ShellRegSetDWord(FILE_ID_SECTION, "Number", 0xFFFFFF);
    ShellRegSetDWord(FILE_ID_SECTION, "Id", 300);
    EXPECT_EQ(NextFileId(), 1u);
    EXPECT_EQ(stored("Id"), 0u);

    ShellRegSetDWord(FILE_ID_SECTION, "Number", 0xFFFFFFFF);
    EXPECT_EQ(NextFileId(), 1u);  // 0 after the increment becomes 1
    // 255 is the largest "Id" the byte can hold, so it is kept; the number goes on from 1 to 2.
    ShellRegSetDWord(FILE_ID_SECTION, "Id", 255);
    EXPECT_EQ(NextFileId(), 0xFF000002u);
}

struct NameCase {
    const char* name;
    uint32_t id;  // 0: drawn from the counter
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of NameCase;
// without it a failing case is printed as raw bytes.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.name;
}

class IdFromNameTest : public OutputTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(IdFromNameTest, TakesTheIdTheNameCarries)
{
    // The next draw from here is 0x42, an id that none of the names carries, so a drawn id cannot
    // pass for one that was read.
    ShellRegSetDWord(FILE_ID_SECTION, "Number", 0x41);
    const NameCase& c = GetParam();
    EXPECT_EQ(IdFromFileName(c.name), c.id ? c.id : 0x42u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Names, IdFromNameTest,
                         ::testing::Values(NameCase{"1A2B.tif", 0x1A2B}, NameCase{"1a2b", 0x1A2B},
                                           NameCase{"/buffer/Active/00FF.fax", 0xFF},
                                           NameCase{"Job7.tif~0000002a", 0x2A}, NameCase{"Job7~2a", 0x2A},
                                           NameCase{"Job7~0000002a_R90", 0}, NameCase{"Job7~0000002a.tif", 0},
                                           NameCase{"0.tif", 0}, NameCase{"~0000002a", 0},
                                           NameCase{"Job7.tif~00000000", 0}, NameCase{"Report.tif", 0},
                                           NameCase{"Job7~123456789", 0}),
                         [](const auto& info) {
                             // gtest accepts only letters, digits and underscores in a test name
                             // and needs each name to be unique, so "Job7~2a" becomes "Job7_2a".
                             // Two cases that differ only in punctuation would clash.
                             std::string n;
                             for (const char* c = info.param.name; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return n;
                         });

TEST(FindIdSuffix, FindsTheLastTildeWithTheId)
{
    // The result is the index of the tilde: "Job7.tif" has eight characters, so the tilde stands
    // at 8.
    EXPECT_EQ(FindIdSuffix("Job7.tif~0000002a", 0x2A), 8);
    EXPECT_EQ(FindIdSuffix("Job7~0000002a_R90", 0x2A), 4);  // anything may follow
    EXPECT_EQ(FindIdSuffix("Job7~0000002b", 0x2A), -1);
    EXPECT_EQ(FindIdSuffix("~0000002a", 0x2A), -1);  // not at the start
    EXPECT_EQ(FindIdSuffix("Job7", 0x2A), -1);
    EXPECT_EQ(FindIdSuffix("A~2a~x", 0x2A), -1);  // only the last "~" counts
}

// A page given another id renames its file only where the name carries the old one, and so
// that the name read again gives the new id.
TEST(NameForId, TheNameCarriesTheNewIdWhereItCarriedTheOld)
{
    const struct {
        const char* name;
        const char* renamed;
    } cases[] = {
        {"Job7.tif~00004711", "Job7.tif~00004712"},
        {"Job7~00004711_R90", "Job7~00004712_R90"},
        {"4711.tif", "4712.tif"},
        {"4711", "4712"},
        {"4711.tif~00004711", "4712.tif~00004712"},  // the bare number outranks the suffix
        {"Job7.tif", "Job7.tif"},                    // no id in the name: it stays
        {"Job7.tif~0000002a", "Job7.tif~0000002a"},  // another id than the old one
        {"12345678.tif", "12345678.tif"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NameForId(c.name, 0x4711, 0x4712), c.renamed) << c.name;
        // Only a name from which the old id can be read is read back; a name that is left alone
        // has no new id to give.
        if (IdInFileName(c.name) == 0x4711) {
            EXPECT_EQ(IdInFileName(c.renamed), 0x4712u) << c.renamed;
        }
    }
}

TEST_F(PageIdTest, ThreadsNeverDrawTheSameId)
{
    constexpr int kThreads = 4;
    constexpr int kDraws = 500;
    std::vector<std::vector<uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    // The outer vector has its full size before the first thread starts and each thread appends to
    // its own inner vector, so the draws need no lock here that could hide a race in NextFileId.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kDraws; ++i)
                drawn[t].push_back(NextFileId());
        });
    for (auto& t : threads)
        t.join();
    std::set<uint32_t> all;
    for (const auto& d : drawn)
        all.insert(d.begin(), d.end());
    EXPECT_EQ(all.size(), size_t{kThreads * kDraws});
    EXPECT_EQ(stored("Number"), uint32_t{kThreads * kDraws});
}

TEST_F(PageIdTest, TwoProcessesNeverDrawTheSameId)
{
    constexpr int kDraws = 10000;
    // Each child opens the store itself; no connection crosses the fork.
    platform::registry_close_store();
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it runs neither the rest of the tests nor the
        // fixture's teardown, which belong to the parent.
        if (pid == 0) {
            int status = 1;
            if (platform::registry_open_store(registry) == 0) {
                std::ofstream out(dir / ("ids" + std::to_string(child)));
                for (int i = 0; i < kDraws; ++i)
                    out << NextFileId() << '\n';
                status = out.good() ? 0 : 1;
                out.close();
                platform::registry_close_store();
            }
            ::_exit(status);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(platform::registry_open_store(registry), 0u);
    std::set<uint32_t> all;
    for (int child = 0; child < 2; ++child) {
        std::ifstream in(dir / ("ids" + std::to_string(child)));
        uint32_t id = 0;
        int count = 0;
        while (in >> id) {
            all.insert(id);
            ++count;
        }
        EXPECT_EQ(count, kDraws);
    }
    EXPECT_EQ(all.size(), size_t{2 * kDraws});
    // With 20000 different ids, a largest id of 20000 shows that no number was skipped.
    EXPECT_EQ(*all.rbegin(), uint32_t{2 * kDraws});
}

}  // namespace
}  // namespace vq::shell::test

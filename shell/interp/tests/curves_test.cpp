/*
 * Checks density curves from single points up to the PostScript transfer procedures made from
 * them. A curve keeps its points ordered by x, evaluates them as a line or a natural cubic spline
 * limited to 0..1, and samples itself into integer tables. Named curves add composition, inversion
 * and the transfer procedure, and a list keeps them in a fixed order. Expected values are worked
 * out by hand where possible; Ghostscript and, when built in, GSL serve as independent references.
 */
#include "shell/interp/curves.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifdef VQ_HAVE_GSL
#include <gsl/gsl_spline.h>
#endif

#include "platform/tests/peer_tool.h"

namespace vq::shell::test {
namespace {

// The points go through AddPoint, which sorts them, so callers may list them in any order.
CCurve Through(std::initializer_list<CurvePoint> points)
{
    CCurve c;
    for (const CurvePoint& p : points)
        c.AddPoint(p);
    return c;
}

std::vector<int> Sampled(const CCurve& c, double scale, int n, bool mirror)
{
    // The filler -7 lies outside the expected results, so an entry that Sample failed to write
    // would show up in the comparison.
    std::vector<int> table(static_cast<size_t>(n), -7);
    c.Sample(scale, table.data(), n, mirror);
    return table;
}

TEST(Curve, EvaluatesLimitedToTheUnitRange)
{
    CCurve identity;
    identity.Reset(true);
    // Fewer than two points evaluate to 0, even at the single point's own x. Two points form a
    // line and three or more a spline. The limit applies to the result, not to the points: the
    // line from -0.5 to 0.5 gives -0.25 at 0.25, which becomes 0.
    const struct {
        const char* what;
        CCurve curve;
        double x;
        double y;
    } cases[] = {
        {"no points", CCurve{}, 0.7, 0.0},
        {"one point", Through({{0.5, 0.5}}), 0.5, 0.0},
        {"identity", identity, 0.37, 0.37},
        {"two points, a line", Through({{0, 0}, {1, 0.8}}), 0.5, 0.4},
        {"line above 1", Through({{0, 0.5}, {0.5, 1.5}}), 0.5, 1.0},
        {"line below 0", Through({{0, -0.5}, {1, 0.5}}), 0.25, 0.0},
        {"spline above 1", Through({{0, 0}, {0.5, 1.4}, {1, 1}}), 0.5, 1.0},
        {"spline below 0", Through({{0, 0}, {0.5, -0.3}, {1, 1}}), 0.4, 0.0},
        {"spline through its points", Through({{0, 0}, {0.3, 0.6}, {1, 1}}), 0.3, 0.6},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.curve.Evaluate(c.x), c.y, 1e-12) << c.what;
}

TEST(Curve, SamplesInScaledIntegers)
{
    CCurve identity;
    identity.Reset(true);
    std::vector<int> tenths;
    // With 101 entries, entry i stands for x = i / 100, so at scale 1000 the identity gives 10 *
    // i. Mirroring leaves it unchanged, since 1 - (1 - t) = t.
    for (int i = 0; i <= 100; ++i)
        tenths.push_back(10 * i);
    EXPECT_EQ(Sampled(identity, 1000, 101, false), tenths);
    EXPECT_EQ(Sampled(identity, 1000, 101, true), tenths);

    // A two-point curve samples as its line, and keeps its two points.
    const CCurve line = Through({{0, 0}, {1, 0.8}});
    const std::vector<int> table = Sampled(line, 100, 101, false);
    // Values are rounded by adding a half and truncating: at i = 3, 2.4 + 0.5 = 2.9 gives 2.
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(table[static_cast<size_t>(i)], static_cast<int>(0.8 * i + 0.5)) << i;
    EXPECT_EQ(line.GetCount(), 2);

    // Mirrored: 1 - f(1 - t).
    const CCurve bent = Through({{0, 0}, {0.5, 0.7}, {1, 1}});
    const std::vector<int> mirrored = Sampled(bent, 1000, 11, true);
    // The 11 entries are a tenth apart. At i = 5 the mirrored value is 1 - 0.7 = 0.3, stored as
    // 300.
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(mirrored[static_cast<size_t>(i)], static_cast<int>((1 - bent.Evaluate(1 - i / 10.0)) * 1000 + 0.5))
            << i;

    // The five entries lie at x = 0, 0.25, 0.5, 0.75 and 1, where the line gives -0.5, 0, 0.5, 1
    // and 1.5. The outer two are limited before scaling.
    const std::vector<int> limited = Sampled(Through({{0, -0.5}, {1, 1.5}}), 100, 5, false);
    EXPECT_EQ(limited, (std::vector<int>{0, 0, 50, 100, 100}));
}

TEST(Curve, AddsPointsInOrderOfXAndEqualXFirst)
{
    CCurve c = Through({{0.5, 0.1}, {0.2, 0.2}, {0.9, 0.3}});
    // A point with an x already present goes in front of the older one and does not replace it, so
    // 0.4 comes before 0.1 at x = 0.5.
    c.AddPoint({0.5, 0.4});
    ASSERT_EQ(c.GetCount(), 4);
    const double ys[] = {0.2, 0.4, 0.1, 0.3};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.GetPoint(i).y, ys[i]) << i;
    c.Reset(false);
    EXPECT_EQ(c.GetCount(), 0);
}

TEST(CurveList, KeepsTheFirstFourAheadAndTheFirstCurveOfAName)
{
    CCurveList list;
    for (const char* name : {"Yellow", "Magenta", "Cyan", "Black", "Orange", "Blue"})
        list.Add(name, 0, 1);
    std::vector<std::string> order;
    for (int i = 0; i < list.GetSize(); ++i)
        order.push_back(list.GetAt(i)->GetName());
    // Black, Cyan, Magenta and Yellow lead whatever the order of adding. The rest follow by name,
    // so Blue comes after Yellow.
    EXPECT_EQ(order, (std::vector<std::string>{"Black", "Cyan", "Magenta", "Yellow", "Blue", "Orange"}));

    CNamedCurve* first = list.Find("Cyan");
    // Adding a known name returns the existing curve and ignores the new colour and flag, so
    // pointers and settings obtained earlier stay as they were.
    EXPECT_EQ(list.Add("Cyan", 0xff, 0), first);
    EXPECT_EQ(first->GetColour(), 0u);
    EXPECT_TRUE(first->IsFlagged());
    EXPECT_EQ(list.Find("cyan"), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(list.GetSize()), nullptr);

    CCurveList flagged;
    // Flagged curves go ahead of unflagged ones, so B comes before A despite its name.
    for (const auto& [name, flag] : std::vector<std::pair<const char*, uint8_t>>{{"A", 0}, {"B", 1}, {"C", 0}})
        flagged.Add(name, 0, flag);
    EXPECT_EQ(flagged.GetAt(0)->GetName(), "B");
    EXPECT_EQ(flagged.GetAt(1)->GetName(), "A");
    list.RemoveAll();
    EXPECT_EQ(list.GetSize(), 0);
}

TEST(NamedCurve, ComposesAtTheXOfBothCurves)
{
    CNamedCurve outer("", 0, 1);
    outer.SetCurve(Through({{0, 0}, {1, 0.5}}));
    CNamedCurve inner("", 0, 1);
    // These points lie on y = x, whose spline is the line itself, so the result follows the outer
    // curve's y = x / 2. It takes the x values of both curves, each once: 0 and 1 are shared, 0.25
    // and 0.5 come from the inner one.
    inner.SetCurve(Through({{0, 0}, {0.5, 0.5}, {0.25, 0.25}, {1, 1}}));
    outer.Compose(inner);
    const CCurve& c = outer.GetCurve();
    ASSERT_EQ(c.GetCount(), 4);
    const double xs[] = {0, 0.25, 0.5, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.GetPoint(i).x, xs[i]);
        EXPECT_NEAR(c.GetPoint(i).y, xs[i] / 2, 1e-12);
    }
}

TEST(NamedCurve, InvertsInWholePercent)
{
    CNamedCurve line("", 0, 1);
    line.SetCurve(Through({{0, 0.3}, {0.1, 0.34}, {0.5, 0.5}, {1, 0.7}}));
    CCurve inverse;
    // The two points set here must be gone after Invert, which writes one point for each of the
    // curve's own x values. Its y values are whole percents divided by 100, so the -1 for no match
    // appears as -0.01.
    inverse.Reset(true);
    line.Invert(inverse);
    // y = 0.3 + 0.4x: 0.1 is never reached (-1), 0.5 first at 51 %, and 1 only by the
    // table's closing value.
    const CurvePoint expected[] = {{0, 0}, {0.1, -0.01}, {0.5, 0.51}, {1, 1.0}};
    ASSERT_EQ(inverse.GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(inverse.GetPoint(i).x, expected[i].x) << i;
        EXPECT_NEAR(inverse.GetPoint(i).y, expected[i].y, 1e-12) << i;
    }
}

// A job's densities far outside 0..100 % find no table step; no number is no fault.
TEST(NamedCurve, InvertsPointsFarOutsideTheUnitRange)
{
    CNamedCurve wild("", 0, 1);
    // These x values are far beyond what an int can hold once scaled to percent. The point keeps
    // its x and gets the no-match value.
    wild.SetCurve(Through({{-3e32, 0.5}, {0, 0}, {0.5, 0.5}, {2.2e32, 1}}));
    CCurve inverse;
    wild.Invert(inverse);
    ASSERT_EQ(inverse.GetCount(), 4);
    EXPECT_EQ(inverse.GetPoint(3).x, 2.2e32);
    EXPECT_EQ(inverse.GetPoint(3).y, -0.01);

    CNamedCurve none("", 0, 1);
    // A NaN is neither below nor above a table value. The point must still yield an entry, hence
    // the count of 3, which also shows that the four earlier points were replaced.
    none.SetCurve(Through({{0, 0}, {std::nan(""), 0.2}, {1, 1}}));
    none.Invert(inverse);
    EXPECT_EQ(inverse.GetCount(), 3);
}

TEST(NamedCurve, TransferProcedureOfTheIdentity)
{
    CNamedCurve identity("", 0, 1);
    CCurve ends;
    ends.Reset(true);
    identity.SetCurve(ends);
    std::string text;
    // The values run from 100 % down to 0, so the one for 0 ends on top and a percent can serve
    // directly as a stack index. The extra 1000 below them is the upper neighbour for an input of
    // 1. The operand, the mark, that 1000 and the 101 values make the 104 items that are rolled.
    identity.GetTransferProc(text);
    std::string values;
    for (int i = 100, n = 1; i >= 0; --i, ++n)
        values += std::to_string(10 * i) + (n % 10 ? " " : "\n");
    EXPECT_EQ(text, "{ mark 1000 " + values +
                        "\n104 -1 roll 100 mul dup floor cvi\ndup 3 1 roll sub  exch dup\n"
                        "3 add index exch 2 add index  dup 4 1 roll\n"
                        "sub mul add 1000 div 104 1 roll  cleartomark  } bind\n");
}

// Runs a program from a temporary file and returns what Ghostscript prints. The process id in the
// file name keeps parallel runs apart. If the process can't be started the result is empty, and
// the caller's comparisons fail.
std::string RunGhostscript(const std::string& program)
{
    const std::string file = ::testing::TempDir() + "transfer_" + std::to_string(getpid()) + ".ps";
    std::ofstream(file, std::ios::binary) << program;
    FILE* gs = popen(("gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dSAFER " + file).c_str(), "r");
    std::string out;
    if (gs) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, gs))
            out.append(buffer, n);
        EXPECT_EQ(pclose(gs), 0);
    }
    std::remove(file.c_str());
    return out;
}

// Ghostscript runs the procedure on gray values: each answer is the table read linearly
// between whole percents, and the procedure leaves nothing else on the stack.
TEST(NamedCurveGhostscript, TransferProcedureInterpolatesTheTable)
{
    if (std::system("command -v gs > /dev/null 2>&1") != 0)
        VQ_PEER_MISSING("Ghostscript");
    const std::vector<double> grays = {0, 0.005, 0.1234, 0.25, 0.5, 0.777, 0.999, 1};
    for (const bool bent : {false, true}) {
        CNamedCurve curve("", 0, 1);
        CCurve points = bent ? Through({{0, 0}, {0.3, 0.45}, {0.7, 0.8}, {1, 1}}) : CCurve{};
        if (!bent)
            points.Reset(true);
        curve.SetCurve(points);
        std::string proc;
        curve.GetTransferProc(proc);
        // Each gray prints two numbers: the procedure's answer, then the operand count once that
        // answer has been taken off. A count above 0 means the procedure left something behind.
        std::string program = "/t " + proc + "def\n";
        for (double g : grays)
            program += std::to_string(g) + " t == count == \n";
        std::istringstream out(RunGhostscript(program));
        int table[101];
        // The expected table is sampled mirrored, because the procedure carries 1 - f(1 - t) and
        // not the curve itself.
        points.Sample(1000, table, 101, true);
        for (double g : grays) {
            // If Ghostscript printed nothing, both stay at -1 and the checks below fail.
            double got = -1;
            int depth = -1;
            out >> got >> depth;
            // For gray 0.1234, i is 12 and f is 0.34. With the identity that gives (120 + 0.34 *
            // 10) / 1000 = 0.1234. At gray 1 there is no entry 101, so the closing 1000 is used
            // with f = 0.
            const int i = static_cast<int>(g * 100);
            const double f = g * 100 - i;
            const double upper = i < 100 ? table[i + 1] : 1000;
            EXPECT_NEAR(got, (table[i] + f * (upper - table[i])) / 1000, 1e-5) << g;
            if (!bent) {
                EXPECT_NEAR(got, g, 1e-5) << g;
            }
            EXPECT_EQ(depth, 0) << g;
        }
    }
}

#ifdef VQ_HAVE_GSL
// GSL's natural cubic spline on random points agrees with Evaluate wherever the curve
// stays inside 0..1.
TEST(CurveGsl, EvaluateAgreesWithTheNaturalSpline)
{
    // The fixed seed gives the same curves on each run, so a failure can be repeated.
    std::mt19937 random(53);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 50; ++round) {
        // Between 3 and 10 points: GSL's cubic spline needs at least three, and with two the curve
        // is a plain line.
        const int n = 3 + static_cast<int>(random() % 8);
        std::vector<double> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
        double x = 0;
        for (int i = 0; i < n; ++i) {
            // A step of at least 0.02 keeps x strictly increasing, which GSL requires. The y
            // values stay within 0.3..0.7, so the spline seldom leaves 0..1.
            x += 0.02 + unit(random);
            xs[static_cast<size_t>(i)] = x;
            ys[static_cast<size_t>(i)] = 0.3 + 0.4 * unit(random);
        }
        CCurve curve;
        for (int i = 0; i < n; ++i) {
            // Dividing by the last x puts the final point at exactly 1 and keeps the order.
            xs[static_cast<size_t>(i)] /= x;
            curve.AddPoint({xs[static_cast<size_t>(i)], ys[static_cast<size_t>(i)]});
        }
        gsl_interp_accel* accel = gsl_interp_accel_alloc();
        gsl_spline* spline = gsl_spline_alloc(gsl_interp_cspline, static_cast<size_t>(n));
        gsl_spline_init(spline, xs.data(), ys.data(), static_cast<size_t>(n));
        for (int k = 0; k < 20; ++k) {
            // The position stays between the first and last point, because GSL treats anything
            // outside as an error.
            const double at = xs[0] + (xs.back() - xs[0]) * unit(random);
            double want = gsl_spline_eval(spline, at, accel);
            // GSL does not limit its result, so it is cut to 0..1 as Evaluate does.
            want = want < 0 ? 0 : want > 1 ? 1 : want;
            EXPECT_NEAR(curve.Evaluate(at), want, 1e-12) << round << " " << at;
        }
        gsl_spline_free(spline);
        gsl_interp_accel_free(accel);
    }
}
#else
// Keeps the test's name in the build without GSL, so the missing comparison is reported under it.
TEST(CurveGsl, EvaluateAgreesWithTheNaturalSpline)
{
    VQ_PEER_MISSING("GSL (libgsl-dev, when the build was configured)");
}
#endif

}  // namespace
}  // namespace vq::shell::test

/*
 * Keeps curves as points sorted by x and reads values between them, clamped to 0..1. Reading one
 * value from three or more points solves the spline anew, while filling a table solves it once and
 * reads each step from the same second derivatives. Composing and inverting build their points
 * through AddPoint, which keeps the order by x that the spline's binary search relies on. The list
 * hands out plain pointers to curves it owns, and they last until the list is emptied or
 * destroyed.
 */
#include "shell/interp/curves.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vq::shell {

namespace {

double Limit(double v)
{
    if (!(v >= 0))  // also not a number
        return 0;
    return v > 1 ? 1 : v;
}

// Second derivatives of the natural spline through the points.
std::vector<double> SplineSecond(const std::vector<CurvePoint>& p)
{
    // Needs at least one point, as the last entry is written without a test; both callers pass
    // three or more.
    const size_t n = p.size();
    std::vector<double> y2(n, 0.0), u(n, 0.0);
    for (size_t i = 1; i + 1 < n; ++i) {
        const double sig = (p[i].x - p[i - 1].x) / (p[i + 1].x - p[i - 1].x);
        const double q = sig * y2[i - 1] + 2;
        y2[i] = (sig - 1) / q;
        const double d1 = std::max(p[i + 1].x - p[i].x, CCurve::kEpsilon);
        const double d0 = std::max(p[i].x - p[i - 1].x, CCurve::kEpsilon);
        const double slope = (p[i + 1].y - p[i].y) / d1 - (p[i].y - p[i - 1].y) / d0;
        u[i] = (6 * slope / (p[i + 1].x - p[i - 1].x) - sig * u[i - 1]) / q;
    }
    y2[n - 1] = 0;
    // Back substitution from the next-to-last point down to the first. Both ends come out as 0,
    // which is what makes the spline natural.
    for (size_t k = n - 1; k-- > 0;)
        y2[k] = y2[k] * y2[k + 1] + u[k];
    return y2;
}

double SplineAt(const std::vector<CurvePoint>& p, const std::vector<double>& y2, double x)
{
    size_t lo = 0, hi = p.size() - 1;
    // Halves the interval until lo and hi are neighbours. An x beyond the ends is extrapolated
    // from the first or last interval, so the callers clamp the result.
    while (hi - lo > 1) {
        const size_t k = (hi + lo) / 2;
        if (p[k].x < x)
            lo = k;
        else
            hi = k;
    }
    const double h = std::max(p[hi].x - p[lo].x, CCurve::kEpsilon);
    const double a = (p[hi].x - x) / h;
    const double b = (x - p[lo].x) / h;
    return a * p[lo].y + b * p[hi].y + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * h * h / 6;
}

}  // namespace

void AffineMatrix::Transform(const AffineMatrix& t, CurvePoint& point)
{
    const double x = point.x, y = point.y;
    point.x = t.m[0] * x + t.m[2] * y + t.m[4];
    point.y = t.m[1] * x + t.m[3] * y + t.m[5];
}

const AffineMatrix& AffineMatrix::Identity()
{
    static const AffineMatrix identity;
    return identity;
}

void CCurve::Reset(bool withEnds)
{
    m_points.clear();
    if (withEnds) {
        m_points.push_back({0, 0});
        m_points.push_back({1, 1});
    }
}

void CCurve::AddPoint(const CurvePoint& point)
{
    const auto at = std::lower_bound(m_points.begin(), m_points.end(), point.x,
                                     [](const CurvePoint& p, double x) { return p.x < x; });
    m_points.insert(at, point);
}

double CCurve::Evaluate(double x) const
{
    const size_t n = m_points.size();
    if (n < 2)
        return 0;
    if (n == 2) {
        const CurvePoint& a = m_points[0];
        const CurvePoint& b = m_points[1];
        return Limit(a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x));
    }
    return Limit(SplineAt(m_points, SplineSecond(m_points), x));
}

void CCurve::Sample(double scale, int* table, int count, bool mirror) const
{
    if (count <= 0)
        return;
    std::vector<CurvePoint> points = m_points;
    if (points.size() < 2) {
        std::fill_n(table, count, 0);
        return;
    }
    if (points.size() < 3) {
        // A temporary midpoint: the spline through three points of a line is that line.
        CCurve line;
        line.m_points = points;
        line.AddPoint({(points[0].x + points[1].x) / 2, (points[0].y + points[1].y) / 2});
        points = std::move(line.m_points);
    }
    if (mirror) {
        static const AffineMatrix kMirror{{-1, 0, 0, -1, 1, 1}};
        for (CurvePoint& p : points)
            AffineMatrix::Transform(kMirror, p);
        // Turning x into 1 - x reversed the order, and SplineAt needs rising x: points at 0, 0.2
        // and 1 are now at 1, 0.8 and 0.
        std::reverse(points.begin(), points.end());
    }
    const std::vector<double> y2 = SplineSecond(points);
    for (int i = 0; i < count; ++i) {
        const double t = count > 1 ? double(i) / (count - 1) : 0.0;
        table[i] = static_cast<int>(Limit(SplineAt(points, y2, t)) * scale + 0.5);
    }
}

CNamedCurve::CNamedCurve(std::string name, uint32_t colour, uint8_t flag)
    : m_name(std::move(name)), m_flag(flag), m_colour(colour)
{
}

void CNamedCurve::Compose(const CNamedCurve& other)
{
    constexpr double kExhausted = 999.0;
    const auto& mine = m_curve.m_points;
    const auto& theirs = other.m_curve.m_points;
    // Built apart, because Evaluate reads this curve's old points until the loop ends.
    CCurve result;
    size_t i = 0, j = 0;
    while (i < mine.size() || j < theirs.size()) {
        const double xi = i < mine.size() ? mine[i].x : kExhausted;
        const double xj = j < theirs.size() ? theirs[j].x : kExhausted;
        double x;
        // An x found in both curves gives one point: 0 and 1 merged with 0, 0.5 and 1 give three
        // points, not five.
        if (xi == xj) {
            x = xi;
            ++i;
            ++j;
        } else if (xi < xj) {
            x = xi;
            ++i;
        } else {
            x = xj;
            ++j;
        }
        result.AddPoint({x, Evaluate(other.Evaluate(x))});
    }
    m_curve.m_points = std::move(result.m_points);
}

void CNamedCurve::Invert(CCurve& target) const
{
    int table[102];
    m_curve.Sample(100, table, 101, false);
    // The extra entry closes the last step: with table[100] = 100, an x of 1 gives p = 100, and
    // 100 <= 100 < 101 finds step 100.
    table[101] = 101;
    // The target must not be this object's own curve, as Reset empties it before the points are
    // read.
    target.Reset(false);
    for (int j = 0; j < m_curve.GetCount(); ++j) {
        const double x = m_curve.GetPoint(j).x;
        // Points come from the job: x may lie far outside 0..1 (or be no number), where
        // no table step matches anyway.
        const double scaled = x * 100 + 0.5;
        const int p = scaled >= 0 && scaled < 1000 ? static_cast<int>(scaled) : scaled >= 1000 ? 1000 : -1;
        int k = -1;
        if (j == 0) {
            k = 0;
        } else {
            // The first step that holds p is the percent at which the curve reaches x: with
            // table[50] = 25 and table[51] = 26, an x of 0.25 gets the y 0.5.
            for (int i = 0; i <= 100; ++i)
                if (table[i] <= p && p < table[i + 1]) {
                    k = i;
                    break;
                }
        }
        target.AddPoint({x, k * 0.01});
    }
}

void CNamedCurve::GetTransferProc(std::string& text) const
{
    int table[101];
    m_curve.Sample(1000, table, 101, true);
    text = "{ mark 1000 ";
    // Written from the last entry to the first, so that table[0] lies on top of the stack and
    // entry k is k places below it.
    for (int i = 100, n = 1; i >= 0; --i, ++n) {
        text += std::to_string(table[i]);
        text += n % 10 == 0 ? "\n" : " ";
    }
    text += "\n";
    // The input lies under the mark, the 1000 and the 101 entries, so it is the 104th from the
    // top. Times 100 it splits into a step and a fraction: 0.255 falls halfway between entries 25
    // and 26. For an input of 1 the step is 100, and the 1000 serves as the entry after the last,
    // multiplied by a fraction of 0.
    text += "104 -1 roll 100 mul dup floor cvi\n";
    text += "dup 3 1 roll sub  exch dup\n";
    text += "3 add index exch 2 add index  dup 4 1 roll\n";
    text += "sub mul add 1000 div 104 1 roll  cleartomark  } bind\n";
}

namespace {

bool SortsBefore(const CNamedCurve& a, const CNamedCurve& b)
{
    if (a.IsFlagged() != b.IsFlagged())
        return a.IsFlagged();
    return std::strcmp(a.GetName().c_str(), b.GetName().c_str()) < 0;
}

}  // namespace

CNamedCurve* CCurveList::Find(const std::string& name) const
{
    for (const auto& curve : m_curves)
        if (curve->GetName() == name)
            return curve.get();
    return nullptr;
}

CNamedCurve* CCurveList::GetAt(int index) const
{
    if (index < 0 || index >= GetSize())
        return nullptr;
    return m_curves[static_cast<size_t>(index)].get();
}

CNamedCurve* CCurveList::Add(const std::string& name, uint32_t colour, uint8_t flag)
{
    if (CNamedCurve* existing = Find(name))
        return existing;
    auto curve = std::make_unique<CNamedCurve>(name, colour, flag);
    CNamedCurve* added = curve.get();
    constexpr size_t kKept = 4;
    auto at = m_curves.end();
    if (m_curves.size() != kKept) {
        // Up to the fourth curve the new one is sorted among all; after that the search starts
        // behind the first four. With equal flags C, M, Y and K end up as C, K, M, Y, and an A
        // added fifth goes behind Y.
        const auto from = m_curves.size() < kKept ? m_curves.begin() : m_curves.begin() + kKept;
        at = std::lower_bound(from, m_curves.end(), curve,
                              [](const auto& a, const auto& b) { return SortsBefore(*a, *b); });
    }
    m_curves.insert(at, std::move(curve));
    return added;
}

}  // namespace vq::shell

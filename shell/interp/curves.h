// Calibration curves of the output device: a curve through points evaluated as a natural
// cubic spline, named curves with a display colour, the owning list of them, and the
// PostScript transfer procedure made from a curve. Both axes run over 0..1.
//
// Curves belong to one device and are used on the threads that run its operators; they
// carry no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vq::shell {

struct CurvePoint {
    double x = 0;
    double y = 0;
};

// Six doubles [a b c d e f]: (x, y) becomes (a x + c y + e, b x + d y + f).
struct AffineMatrix {
    double m[6] = {1, 0, 0, 1, 0, 0};

    static void Transform(const AffineMatrix& matrix, CurvePoint& point);
    static const AffineMatrix& Identity();
};

class CCurve {
public:
    // Guards the spline's divisions against points of equal x.
    static constexpr double kEpsilon = 2.220446049250313e-16;

    virtual ~CCurve() = default;

    // With ends, the curve becomes the identity through (0, 0) and (1, 1).
    void Reset(bool withEnds);
    // Kept sorted by x; a point goes before the points of equal x.
    void AddPoint(const CurvePoint& point);
    const CurvePoint& GetPoint(int index) const { return m_points[static_cast<size_t>(index)]; }
    int GetCount() const { return static_cast<int>(m_points.size()); }
    const std::vector<CurvePoint>& Points() const { return m_points; }

    // In 0..1; 0 for a curve of fewer than two points.
    double Evaluate(double x) const;
    // table[i] = the curve at i / (n - 1), times scale, rounded. A two-point curve samples
    // as its straight line. With mirror the table holds 1 - f(1 - t): dot percentage
    // turned into PostScript gray. A curve of fewer than two points gives zeros.
    void Sample(double scale, int* table, int count, bool mirror) const;

private:
    friend class CNamedCurve;
    std::vector<CurvePoint> m_points;
};

class CNamedCurve {
public:
    CNamedCurve(std::string name, uint32_t colour, uint8_t flag);
    virtual ~CNamedCurve() = default;

    const std::string& GetName() const { return m_name; }
    uint32_t GetColour() const { return m_colour; }
    const CCurve& GetCurve() const { return m_curve; }
    CCurve& GetCurve() { return m_curve; }
    bool IsFlagged() const { return m_flag != 0; }
    const CurvePoint& GetPoint(int index) const { return m_curve.GetPoint(index); }
    double Evaluate(double x) const { return m_curve.Evaluate(x); }

    void SetCurve(const CCurve& curve) { m_curve.m_points = curve.m_points; }
    // This curve becomes this(other(x)), at the x of both curves' points.
    void Compose(const CNamedCurve& other);
    // Fills the target with the inverse of this curve, at the x of this curve's points,
    // in whole percent.
    void Invert(CCurve& target) const;
    // The PostScript transfer procedure of the curve.
    void GetTransferProc(std::string& text) const;

private:
    std::string m_name;
    CCurve m_curve;
    uint8_t m_flag;
    uint32_t m_colour;  // 0x00BBGGRR
};

// Owning list: flagged curves before the others, each group by name in byte order. The
// first four curves added keep the first four places; later ones are ordered behind them.
class CCurveList {
public:
    CCurveList() = default;
    virtual ~CCurveList() = default;
    CCurveList(const CCurveList&) = delete;
    CCurveList& operator=(const CCurveList&) = delete;

    void RemoveAll() { m_curves.clear(); }
    CNamedCurve* Find(const std::string& name) const;
    CNamedCurve* GetAt(int index) const;
    int GetSize() const { return static_cast<int>(m_curves.size()); }
    // The curve of that name, created when there is none (an existing one keeps its
    // colour and flag).
    CNamedCurve* Add(const std::string& name, uint32_t colour, uint8_t flag);

private:
    std::vector<std::unique_ptr<CNamedCurve>> m_curves;
};

}  // namespace vq::shell

// CLayerComposer: the layers of one pane kind (overview, first or second detail) turned
// into an image. Several layers composite subtractively: each inked layer adds its ink,
// the sums saturate and the shown colour is their complement. A single layer is drawn
// through its palette, or converted to RGB.
//
// Stretching picks, for shown pixel i of a destination n pixels wide over a source s
// pixels wide, source pixel left + i * s / n (nearest, no averaging). The overview renders
// only the picked pixels, streaming its rows through the band cache, so a page of any
// size is shown at the pane's size.
#pragma once

#include <QImage>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tintscope/ink_table.h"
#include "tintscope/layer_reader.h"

namespace vq::tintscope {

// One image point's layer values (see Inspect).
struct PixelInfo {
    int x = 0;
    int y = 0;
    int kind = 0;
    int count = 0;
    std::array<int32_t, kLayerSlots> values{};
};

// A pane's page report: view type 0 for the overview, 1 for a detail.
struct JobInfo {
    int viewType = 0;
    std::string name;
    int width = 0;
    int height = 0;
    double xResolution = 0;
    double yResolution = 0;
};
using JobInfoFn = std::function<void(const JobInfo&)>;

// The page name of a recorded job name: leading digits, dots and spaces skipped, the last
// bracketed part (with the spaces before it) cut.
std::string PageNameFromJobName(std::string_view jobName);
// The slot a colour name gives a file opened without one; -1 for none.
int SlotOfColorName(std::string_view colorName);
// The source pixel shown at destination pixel i.
inline int StretchSource(int i, int sourceLength, int destinationLength)
{
    return static_cast<int>(int64_t(i) * sourceLength / destinationLength);
}

inline constexpr const char* kWarningTitle = "Warning";
inline constexpr const char* kUnmatchedSizeText = "Selected layers contained unmatched size!";
inline constexpr const char* kDataFormatText = "Incorrrect data format among layers!";
inline constexpr const char* kDamagedPlateText = "%s is damaged: the lines that cannot be read show no ink.";
inline constexpr const char* kTooManySpotsText = "Too many spot layers!  Displaying maximum of 4 spot layers";

class CLayerComposer {
public:
    CLayerComposer(const InkTable& inks, bool overview);
    ~CLayerComposer();
    CLayerComposer(const CLayerComposer&) = delete;
    CLayerComposer& operator=(const CLayerComposer&) = delete;

    void SetNotifyTarget(JobInfoFn target) { notify_ = std::move(target); }
    void SetWarning(WarningFn warn) { warn_ = std::move(warn); }

    // Adds an opened reader at `slot` (-1: none), after the size, format and slot rules.
    bool AddLayer(std::shared_ptr<CLayerReader> reader, int slot);
    void Clear();
    unsigned LayerMask() const;
    bool IsLayerEnabled(int slot) const;
    bool SetLayerEnabled(int slot, bool enabled);
    bool Arrange(const std::vector<int>& order);

    // Draws src (image pixels) into dst of an RGB32 device; false when it cannot.
    bool Draw(QImage& device, const QRect& src, const QRect& dst, bool negate);
    void Inspect(PixelInfo& info);
    // The colour table the container realises; empty when one 1-bit layer is shown.
    QList<QRgb> PaletteForContainer(bool negate) const;
    // Forget the rendered pixels (after a colour change).
    void DropCache();

    int SlotCount() const { return static_cast<int>(slots_.size()); }
    CLayerReader* Reader(int slot) const;
    std::string FilePath(int slot) const;
    std::string JobName(int slot) const;
    std::string ColorName(int slot) const;
    const std::string& PageName() const { return pageName_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Depth() const { return depth_; }
    double XResolution() const { return xRes_; }
    double YResolution() const { return yRes_; }
    bool IsOverview() const { return overview_; }
    // The rectangle the cache holds (image pixels; for the overview, the source shown).
    QRect CachedRect() const { return cachedRect_; }

private:
    bool Refuse(const char* text);
    void Report();
    // Says once a layer that a band of its file could not be read.
    void ReportDamage();
    // Renders the picked pixels of src into an image of outWidth x outHeight.
    bool Render(const QRect& src, int outWidth, int outHeight, bool negate, QImage& out);
    bool RenderSingle(CLayerReader& r, const std::vector<int>& xs, const std::vector<int>& ys, bool negate, QImage& out);
    bool RenderComposite(const std::vector<int>& xs, const std::vector<int>& ys, bool negate, QImage& out);

    const InkTable& inks_;
    const bool overview_;
    JobInfoFn notify_;
    WarningFn warn_;
    std::vector<std::shared_ptr<CLayerReader>> slots_;
    std::string pageName_;
    int width_ = 0;
    int height_ = 0;
    int depth_ = 0;
    double xRes_ = 0;
    double yRes_ = 0;

    QImage cache_;
    QRect cachedRect_;
    QSize cachedSize_;
    bool cachedNegate_ = false;
    std::vector<std::string> damageReported_;  // the files said to be damaged
};

}  // namespace vq::tintscope

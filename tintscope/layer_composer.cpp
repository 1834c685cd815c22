/*
 * Stacks the plates of one page in up to eight slots and draws them as a colour image. AddLayer
 * checks each reader against the page and picks its slot; Draw clips the request, has Render fill
 * a cached image when the cache does not serve, then copies pixels to the device through column
 * and row maps. One slot takes the single-file path, more take the ink-adding path, so the length
 * of slots_ matters. Whatever changes the layers must drop the cache. Inspect reads values
 * straight from the readers, in the polarity of the last drawing.
 */
#include "tintscope/layer_composer.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <new>

#include "tintscope/palettes.h"

namespace vq::tintscope {

namespace {

// spread[v] holds bit (7 - k) of v in byte k: the pixels of one 1-bit byte, one a byte.
const std::array<uint64_t, 256>& Spread()
{
    // Built once, on first use. For example 0xA0 (pixels 0 and 2 set) gives 0x010001.
    static const std::array<uint64_t, 256> table = [] {
        std::array<uint64_t, 256> t{};
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned k = 0; k < 8; ++k)
                t[v] |= uint64_t((v >> (7 - k)) & 1) << (8 * k);
        return t;
    }();
    return table;
}

bool IsIdentity(const std::vector<int>& xs)
{
    // Compares only the two ends, so it relies on a list that rises evenly: 5, 6, 7 passes, while
    // 5, 7, 9 does not.
    return xs.empty() || xs.back() - xs.front() == static_cast<int>(xs.size()) - 1;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Strips a leading number with its dots and spaces, then the last parenthesised group and the
// spaces before it: "12. Cover (Cyan)" becomes "Cover". Text after the group is kept.
std::string PageNameFromJobName(std::string_view name)
{
    size_t i = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])))
        ++i;
    while (i < name.size() && name[i] == '.')
        ++i;
    while (i < name.size() && name[i] == ' ')
        ++i;
    std::string rest(name.substr(i));
    const size_t close = rest.rfind(')');
    if (close == std::string::npos)
        return rest;
    size_t open = close;
    int depth = 0;
    // Walks back from the last ")" counting depth, so nested groups go as one: "A (b (c))" becomes
    // "A".
    for (size_t j = close + 1; j-- > 0;) {
        if (rest[j] == ')')
            ++depth;
        else if (rest[j] == '(' && --depth == 0) {
            open = j;
            break;
        }
    }
    if (depth != 0)
        return rest;  // no matching "(": nothing to cut
    size_t cut = open;
    while (cut > 0 && rest[cut - 1] == ' ')
        --cut;
    return rest.substr(0, cut) + rest.substr(close + 1);
}

// Gives the fixed slot of a process colour, or -1 for any other name, which AddLayer then places
// as a spot colour.
int SlotOfColorName(std::string_view name)
{
    for (const char* black : {"black", "gray", "grey", "composite"})
        if (EqualsIgnoringCase(name, black))
            return 0;
    if (EqualsIgnoringCase(name, "cyan"))
        return 1;
    if (EqualsIgnoringCase(name, "magenta"))
        return 2;
    if (EqualsIgnoringCase(name, "yellow"))
        return 3;
    return -1;
}

CLayerComposer::CLayerComposer(const InkTable& inks, bool overview) : inks_(inks), overview_(overview) {}

CLayerComposer::~CLayerComposer() = default;

// Returns false in every case, so a caller can warn and fail in one statement; without a warning
// callback the refusal is silent.
bool CLayerComposer::Refuse(const char* text)
{
    if (warn_)
        warn_(text, kWarningTitle);
    return false;
}

bool CLayerComposer::AddLayer(std::shared_ptr<CLayerReader> reader, int slot)
{
    if (!reader || !reader->HasPageFile())
        return false;
    // The first layer fixes the page's size and depth; each later one must match, since the
    // renderers use one set of coordinates for all rows.
    if (width_ != 0 || height_ != 0) {
        if (reader->Width() != width_ || reader->Height() != height_)
            return Refuse(kUnmatchedSizeText);
        if (reader->Depth() != depth_)
            return Refuse(kDataFormatText);
    }
    const int depth = reader->Depth();
    const int type = reader->ColorType();
    // Types 1 and 2 may be stacked with other layers; types from 3 up are composites and go alone
    // into slot 0.
    const bool accepted = (depth == 1 && type == 1) || (depth == 4 && type == 6) ||
                          (depth == 8 && (type == 1 || type == 2)) || (depth == 24 && type == 3) ||
                          (depth == 32 && (type == 4 || type == 6));
    if (!accepted)
        return Refuse(kDataFormatText);

    const int size = static_cast<int>(slots_.size());
    if (type >= 3) {
        // A composite file stands alone.
        if (size != 0)
            return false;
        slot = 0;
    } else {
        // A slot outside the range means "choose by colour name".
        if (slot < 0 || slot >= kLayerSlots)
            slot = SlotOfColorName(reader->ColorName());
        // Spot colours start at slot 4, leaving 0 to 3 to the process colours; once five slots
        // exist they go on the end. A spot added after cyan alone lands in slot 4, and slots 2 and
        // 3 become blanks.
        if (slot < 0)
            slot = size < 5 ? 4 : size;
    }
    // A taken slot sends the reader to the end of the list, not to an earlier gap. A blank
    // placeholder does not count as taken.
    if (slot < size && slots_[static_cast<size_t>(slot)]->HasPageFile())
        slot = size;
    if (slot >= kLayerSlots)
        return Refuse(kTooManySpotsText);
    // Gaps are filled with readers that have no page file, so slots_ holds no null pointers;
    // LayerMask and the renderers call its entries without a null test.
    while (static_cast<int>(slots_.size()) <= slot)
        slots_.push_back(std::make_shared<CLayerReader>());
    slots_[static_cast<size_t>(slot)] = reader;

    if (width_ == 0 && height_ == 0) {
        width_ = reader->Width();
        height_ = reader->Height();
        depth_ = depth;
    }
    DropCache();
    // The name and resolution come from the first layer that yields a page name; while the name is
    // empty, each added layer is tried and reported.
    if (pageName_.empty()) {
        pageName_ = PageNameFromJobName(reader->JobName());
        xRes_ = reader->XResolution();
        yRes_ = reader->YResolution();
        Report();
    }
    reader->SetMemoryBudget(0);
    reader->Start(warn_);
    return true;
}

void CLayerComposer::Report()
{
    if (notify_)
        notify_(JobInfo{overview_ ? 0 : 1, pageName_, width_, height_, xRes_, yRes_});
}

void CLayerComposer::ReportDamage()
{
    // Warns once per file path. A path is recorded even when no warning callback is set, and the
    // record is forgotten only in Clear.
    for (const auto& reader : slots_) {
        if (!reader || !reader->Damaged() ||
            std::find(damageReported_.begin(), damageReported_.end(), reader->FilePath()) != damageReported_.end())
            continue;
        damageReported_.push_back(reader->FilePath());
        if (warn_) {
            char text[1200];
            // snprintf cuts an overlong path to the buffer and still ends the string.
            std::snprintf(text, sizeof text, kDamagedPlateText, reader->FilePath().c_str());
            warn_(text, kWarningTitle);
        }
    }
}

void CLayerComposer::Clear()
{
    slots_.clear();
    damageReported_.clear();
    // A size of zero lets the next AddLayer set a new page size and depth.
    width_ = height_ = depth_ = 0;
    xRes_ = yRes_ = 0;
    pageName_.clear();
    DropCache();
    // Frees the image's memory too, which DropCache alone does not.
    cache_ = QImage();
    Report();
}

void CLayerComposer::DropCache()
{
    // The image stays allocated for the next render to write over.
    cachedRect_ = QRect();
    // An empty cachedRect_ is what makes Draw render again.
    cachedSize_ = QSize();
}

// Bit n stands for slot n holding a page file, whether or not the layer is enabled.
unsigned CLayerComposer::LayerMask() const
{
    unsigned mask = 0;
    for (size_t n = 0; n < slots_.size() && n < size_t(kLayerSlots); ++n)
        if (slots_[n]->HasPageFile())
            mask |= 1u << n;
    return mask;
}

CLayerReader* CLayerComposer::Reader(int slot) const
{
    return slot >= 0 && slot < SlotCount() ? slots_[static_cast<size_t>(slot)].get() : nullptr;
}

bool CLayerComposer::IsLayerEnabled(int slot) const
{
    const CLayerReader* r = Reader(slot);
    return r && r->IsEnabled();
}

bool CLayerComposer::SetLayerEnabled(int slot, bool enabled)
{
    CLayerReader* r = Reader(slot);
    // When the reader's SetEnabled gives false, the cache is kept.
    if (!r || !r->SetEnabled(enabled))
        return false;
    DropCache();
    return true;
}

std::string CLayerComposer::FilePath(int slot) const
{
    const CLayerReader* r = Reader(slot);
    return r ? r->FilePath() : std::string();
}

std::string CLayerComposer::JobName(int slot) const
{
    const CLayerReader* r = Reader(slot);
    return r ? r->JobName() : std::string();
}

std::string CLayerComposer::ColorName(int slot) const
{
    const CLayerReader* r = Reader(slot);
    return r && r->HasPageFile() ? r->ColorName() : std::string();
}

// Entry i of `order` names the old slot that moves to slot i. Slots left out are dropped, and
// numbers past the end become blanks. Everything is checked first, so a refused order leaves the
// layers as they were.
bool CLayerComposer::Arrange(const std::vector<int>& order)
{
    if (order.size() >= 9)
        return false;
    unsigned seen = 0;
    for (int n : order) {
        // A repeated number would put one reader into two slots.
        if (n < 0 || n >= kLayerSlots || (seen & (1u << n)))
            return false;
        seen |= 1u << n;
    }
    std::vector<std::shared_ptr<CLayerReader>> arranged;
    for (int n : order)
        arranged.push_back(n < SlotCount() ? slots_[static_cast<size_t>(n)] : std::make_shared<CLayerReader>());
    // Trailing blanks go first, so that a lone remaining layer in slot 0 gets a list of length one
    // and the single-file path.
    while (!arranged.empty() && !arranged.back()->HasPageFile())
        arranged.pop_back();
    // Several layers always fill at least four slots: order {1, 0} on two plates swaps them and
    // adds two blanks.
    if (arranged.size() > 1)
        while (arranged.size() < 4)
            arranged.push_back(std::make_shared<CLayerReader>());
    slots_ = std::move(arranged);
    DropCache();
    return true;
}

// ---------------------------------------------------------------------------------
// Rendering

bool CLayerComposer::Render(const QRect& src, int outWidth, int outHeight, bool negate, QImage& out)
{
    // xs and ys give the source column and row of each output pixel; the renderers do no other
    // scaling.
    std::vector<int> xs(static_cast<size_t>(outWidth)), ys(static_cast<size_t>(outHeight));
    for (int i = 0; i < outWidth; ++i)
        xs[static_cast<size_t>(i)] = src.left() + StretchSource(i, src.width(), outWidth);
    for (int j = 0; j < outHeight; ++j)
        ys[static_cast<size_t>(j)] = src.top() + StretchSource(j, src.height(), outHeight);
    bool ok = false;
    try {
        // Stacked layers must be 1 or 8 bits deep; other depths leave `ok` false.
        if (slots_.size() == 1)
            ok = RenderSingle(*slots_[0], xs, ys, negate, out);
        else if (depth_ == 1 || depth_ == 8)
            ok = RenderComposite(xs, ys, negate, out);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    // Runs after a failed render too, so every reader has its row state reset.
    for (const auto& r : slots_)
        r->ResetRow();
    return ok;
}

bool CLayerComposer::RenderSingle(CLayerReader& r, const std::vector<int>& xs, const std::vector<int>& ys, bool negate,
                                  QImage& out)
{
    const int w = static_cast<int>(xs.size()), h = static_cast<int>(ys.size());
    QList<QRgb> table;
    switch (r.Depth()) {
    case 1:
        out = QImage(w, h, QImage::Format_Mono);
        // For depths up to 8 the negative lies in the colour table and the pixels are stored as
        // read; deeper images are negated pixel by pixel below.
        ColorTable(kPaletteBilevel, negate, inks_, &r, table);
        break;
    case 4:
        out = QImage(w, h, QImage::Format_Indexed8);
        ColorTable(kPaletteCmyk16, negate, inks_, &r, table);
        break;
    case 8:
        out = QImage(w, h, QImage::Format_Indexed8);
        ColorTable(kPaletteGray, negate, inks_, &r, table);
        break;
    default:
        out = QImage(w, h, QImage::Format_RGB32);
        break;
    }
    if (out.isNull())
        return false;
    if (!table.isEmpty())
        out.setColorTable(table);
    out.fill(0);
    // Rows whose band is absent are skipped below and keep this fill; at lower depths they keep
    // index 0.
    if (r.Depth() >= 24)
        out.fill(negate && r.ColorType() != 3 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    const int32_t* values = r.ColorValues();
    const bool identity = IsIdentity(xs);
    for (int j = 0; j < h; ++j) {
        r.SetRowRect({0, ys[static_cast<size_t>(j)], r.Width(), ys[static_cast<size_t>(j)] + 1});
        const uint8_t* p = r.RowPlane(0);
        if (!p)
            continue;
        uint8_t* line = out.scanLine(j);
        switch (r.Depth()) {
        case 1:
            // Format_Mono puts the leftmost pixel in the top bit, as the source does, so a start
            // on a byte boundary allows copying whole bytes: 10 pixels take 2 bytes.
            if (identity && !xs.empty() && xs[0] % 8 == 0) {
                std::memcpy(line, p + xs[0] / 8, (static_cast<size_t>(w) + 7) / 8);
            } else {
                for (int i = 0; i < w; ++i) {
                    const int x = xs[static_cast<size_t>(i)];
                    if ((p[x >> 3] >> (7 - (x & 7))) & 1)
                        line[i >> 3] |= uint8_t(0x80 >> (i & 7));
                }
            }
            break;
        case 4:
            for (int i = 0; i < w; ++i) {
                const int x = xs[static_cast<size_t>(i)];
                unsigned v = 0;
                // Plane 0 ends up as the highest of four bits, giving an index from 0 to 15 into
                // the colour table.
                for (int plane = 0; plane < 4; ++plane)
                    v = (v << 1) | ((r.RowPlane(plane)[x >> 3] >> (7 - (x & 7))) & 1);
                line[i] = static_cast<uint8_t>(v);
            }
            break;
        case 8:
            for (int i = 0; i < w; ++i)
                line[i] = p[xs[static_cast<size_t>(i)]];
            break;
        case 24: {
            auto* px = reinterpret_cast<QRgb*>(line);
            for (int i = 0; i < w; ++i) {
                uint32_t v = PackChannels24(p + 3 * size_t(xs[static_cast<size_t>(i)]), values);
                if (negate)
                    v = ~v;
                // The packed value has red in its low byte, while qRgb puts red high, hence the
                // reordering.
                px[i] = qRgb(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
            }
            break;
        }
        case 32: {
            auto* px = reinterpret_cast<QRgb*>(line);
            for (int i = 0; i < w; ++i) {
                const int x = xs[static_cast<size_t>(i)];
                uint32_t v = 0;
                // Four planes hold one ink byte each; otherwise the four channels of a pixel lie
                // side by side. Either way black ends in the low byte.
                if (r.Planes() == 4)
                    for (int plane = 0; plane < 4; ++plane)
                        v = (v << 8) | r.RowPlane(plane)[x];
                else
                    v = PackChannels32(p + 4 * size_t(x), values);
                const int k = int(v & 0xFF);
                // Black is added to each ink and clamped: cyan 100 with black 200 gives 255, so
                // red is 0. The negative shows the ink sums themselves, the complement of the
                // normal colour.
                const int c = std::min(255, int(v >> 24) + k), m = std::min(255, int((v >> 16) & 0xFF) + k),
                          y = std::min(255, int((v >> 8) & 0xFF) + k);
                px[i] = negate ? qRgb(c, m, y) : qRgb(255 - c, 255 - m, 255 - y);
            }
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

bool CLayerComposer::RenderComposite(const std::vector<int>& xs, const std::vector<int>& ys, bool negate, QImage& out)
{
    const int w = static_cast<int>(xs.size()), h = static_cast<int>(ys.size());
    // The last composite's image is written over: every pixel below is written once.
    if (out.size() != QSize(w, h) || out.format() != QImage::Format_RGB32)
        out = QImage(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return false;
    struct Active {
        CLayerReader* reader;
        int slot;
    };
    std::vector<Active> active;
    // Blank and disabled slots are left out, but each layer keeps its slot number, which selects
    // its ink.
    for (int n = 0; n < SlotCount() && n < kLayerSlots; ++n) {
        CLayerReader* r = slots_[static_cast<size_t>(n)].get();
        if (r->HasPageFile() && r->IsEnabled())
            active.push_back({r, n});
    }
    // The colour of each set of inked layers, for 1-bit layers.
    std::array<QRgb, 256> byMask{};
    // With the table's starting inks, mask 0 is white and mask 6 (slots 1 and 2, cyan and magenta)
    // is 0x0000FF, blue.
    for (unsigned mask = 0; mask < 256; ++mask) {
        uint64_t sum = 0;
        for (int n = 0; n < kLayerSlots; ++n)
            if (mask & (1u << n))
                sum += inks_.Scaled(n, 255);
        byMask[mask] = 0xFF000000u | InkToRgb(sum);
    }
    // One XOR serves both depths: it inverts eight 1-bit pixels at once, and turns an 8-bit v into
    // 255 - v.
    const uint8_t flip = negate ? 0xFF : 0x00;
    // Filled with `flip` so that the XOR below brings it back to 0: an absent band stays without
    // ink in a negative too. One length fits all layers because AddLayer demands equal width and
    // depth.
    const std::vector<uint8_t> blank(active.empty() ? 0 : active[0].reader->LineBytes(), flip);
    const bool identity = IsIdentity(xs) && !xs.empty();
    const size_t lineBytes = blank.size();
    const auto& spread = Spread();
    std::vector<const uint8_t*> rows(active.size());
    for (int j = 0; j < h; ++j) {
        for (size_t k = 0; k < active.size(); ++k) {
            CLayerReader* r = active[k].reader;
            r->SetRowRect({0, ys[static_cast<size_t>(j)], r->Width(), ys[static_cast<size_t>(j)] + 1});
            // An absent band shows no ink.
            rows[k] = r->RowPlane(0) ? r->RowPlane(0) : blank.data();
        }
        auto* px = reinterpret_cast<QRgb*>(out.scanLine(j));
        if (depth_ == 1 && identity) {
            // Eight pixels at a time from any bit offset: each layer's byte is taken
            // across two source bytes.
            const size_t first = size_t(xs[0]) / 8;
            // A start at column 13 gives byte 1 and shift 5: the low three bits of that byte
            // followed by the top five of the next.
            const unsigned shift = unsigned(xs[0]) % 8;
            const auto byteAt = [&](const uint8_t* row, size_t i) -> uint8_t {
                // The last byte of a row has no successor; zero stands in rather than reading past
                // the row.
                const unsigned next = i + 1 < lineBytes ? row[i + 1] : 0;
                return shift ? uint8_t(row[i] << shift | next >> (8 - shift)) : row[i];
            };
            for (int b = 0; b * 8 < w; ++b) {
                // Byte i collects the layer mask of pixel i. Spread gives each pixel a byte of 0
                // or 1, and shifting by the slot (below 8) stays inside that byte: 0x80 in slot 2
                // gives 0x04, so pixel 0 takes byMask[4].
                uint64_t masks = 0;
                for (size_t k = 0; k < active.size(); ++k)
                    masks |= spread[uint8_t(byteAt(rows[k], first + size_t(b)) ^ flip)] << active[k].slot;
                // The last group may be short: a width of 10 writes 8 pixels, then 2.
                const int n = std::min(8, w - b * 8);
                for (int i = 0; i < n; ++i)
                    px[b * 8 + i] = byMask[(masks >> (8 * i)) & 0xFF];
            }
        } else if (depth_ == 1) {
            for (int i = 0; i < w; ++i) {
                const int x = xs[static_cast<size_t>(i)];
                unsigned mask = 0;
                for (size_t k = 0; k < active.size(); ++k)
                    mask |= unsigned(((rows[k][x >> 3] ^ flip) >> (7 - (x & 7))) & 1) << active[k].slot;
                px[i] = byMask[mask];
            }
        } else {
            for (int i = 0; i < w; ++i) {
                const int x = xs[static_cast<size_t>(i)];
                // Eight full layers add up to 2040 in a 16-bit lane, so no ink carries into the
                // next; InkToRgb clamps afterwards.
                uint64_t sum = 0;
                for (size_t k = 0; k < active.size(); ++k)
                    sum += inks_.Scaled(active[k].slot, rows[k][x] ^ flip);
                px[i] = 0xFF000000u | InkToRgb(sum);
            }
        }
    }
    return true;
}

bool CLayerComposer::Draw(QImage& device, const QRect& requested, const QRect& dst, bool negate)
{
    // Nothing to draw counts as success, as does a request wholly off the page; false means the
    // drawing could not be made.
    if (requested.isEmpty() || dst.isEmpty())
        return true;
    if (slots_.empty())
        return false;
    const QRect src = requested & QRect(0, 0, width_, height_);
    if (src.isEmpty())
        return true;
    if (device.format() != QImage::Format_RGB32 && device.format() != QImage::Format_ARGB32)
        return false;
    // The polarity is baked into the cached pixels or their colour table, so a change makes the
    // cache useless. Inspect reads cachedNegate_ too.
    if (negate != cachedNegate_) {
        DropCache();
        cachedNegate_ = negate;
    }
    const bool single = slots_.size() == 1;
    // A single 4-bit file may be stretched in width but not in height.
    if (single && depth_ == 4 && src.height() != dst.height())
        return false;
    if (!single && depth_ != 1 && depth_ != 8)
        return false;

    // What the device shows: dst pixel (i, j) is cache pixel (xs[i], ys[j]).
    QRect shown = dst;
    std::vector<int> xs, ys;
    if (single && depth_ == 1) {
        // Copied unscaled: as much of the source as the destination holds.
        const QRect rect(src.topLeft(), QSize(std::min(src.width(), dst.width()), std::min(src.height(), dst.height())));
        // Any rectangle inside the cached one is served without rendering.
        if (cachedRect_.isEmpty() || !cachedRect_.contains(rect)) {
            if (!Render(rect, rect.width(), rect.height(), negate, cache_))
                return DropCache(), false;
            cachedRect_ = rect;
        }
        // The rest of `dst` stays untouched: a 100x80 source in a 300x50 destination fills 100x50.
        shown = QRect(dst.topLeft(), rect.size());
        for (int i = 0; i < rect.width(); ++i)
            xs.push_back(rect.left() - cachedRect_.left() + i);
        for (int j = 0; j < rect.height(); ++j)
            ys.push_back(rect.top() - cachedRect_.top() + j);
    } else if (overview_) {
        // The overview is cached already scaled to the destination, so both source and size must
        // match exactly; the maps are then one to one.
        if (cachedRect_.isEmpty() || cachedRect_ != src || cachedSize_ != dst.size()) {
            if (!Render(src, dst.width(), dst.height(), negate, cache_))
                return DropCache(), false;
            cachedRect_ = src;
            cachedSize_ = dst.size();
        }
        for (int i = 0; i < dst.width(); ++i)
            xs.push_back(i);
        for (int j = 0; j < dst.height(); ++j)
            ys.push_back(j);
    } else {
        // Here the cache is at source scale, marked by an empty cachedSize_. A new zoom of a
        // cached area changes only the maps below, not the rendered image.
        if (cachedRect_.isEmpty() || !cachedRect_.contains(src) || !cachedSize_.isEmpty()) {
            if (!Render(src, src.width(), src.height(), negate, cache_))
                return DropCache(), false;
            cachedRect_ = src;
            cachedSize_ = QSize();
        }
        // Stretched within `src`, then shifted to the cache's origin: with the cache at column 40
        // and `src` at 60, the first pixel reads cache column 20.
        for (int i = 0; i < dst.width(); ++i)
            xs.push_back(src.left() - cachedRect_.left() + StretchSource(i, src.width(), dst.width()));
        for (int j = 0; j < dst.height(); ++j)
            ys.push_back(src.top() - cachedRect_.top() + StretchSource(j, src.height(), dst.height()));
    }

    ReportDamage();
    const QList<QRgb> table = cache_.colorTable();
    const QRect visible = shown & device.rect();
    const QImage::Format format = cache_.format();
    // Skips the map entries left of the device: a destination starting at -20 begins with entry
    // 20.
    const size_t first = size_t(visible.left() - shown.left());
    const size_t count = size_t(std::max(0, visible.width()));
    // Consecutive source columns allow a plain copy of the row. `count` is tested first because an
    // empty intersection has no valid entry in xs.
    const bool straight = count > 0 && xs[first + count - 1] - xs[first] == int(count) - 1;
    uchar* bits = device.bits();  // detached once, not per row
    const qsizetype stride = device.bytesPerLine();
    for (int j = visible.top(); j <= visible.bottom(); ++j) {
        const int cy = ys[static_cast<size_t>(j - shown.top())];
        const uint8_t* from = cache_.constScanLine(cy);
        auto* to = reinterpret_cast<QRgb*>(bits + j * stride) + visible.left();
        if (format == QImage::Format_Mono) {
            for (size_t i = 0; i < count; ++i) {
                const int cx = xs[first + i];
                // Alpha is forced to opaque, which an ARGB32 device needs.
                to[i] = 0xFF000000u | table[(from[cx >> 3] >> (7 - (cx & 7))) & 1];
            }
        } else if (format == QImage::Format_Indexed8) {
            for (size_t i = 0; i < count; ++i)
                to[i] = 0xFF000000u | table[from[xs[first + i]]];
        } else if (straight) {
            std::memcpy(to, reinterpret_cast<const QRgb*>(from) + xs[first], count * sizeof(QRgb));
        } else {
            const auto* px = reinterpret_cast<const QRgb*>(from);
            for (size_t i = 0; i < count; ++i)
                to[i] = px[xs[first + i]];
        }
    }
    return true;
}

// The table stays empty for a single 1-bit, 24-bit or 32-bit file and when there are no layers.
// Any stack of layers gets the layer-mask palette, whatever its depth.
QList<QRgb> CLayerComposer::PaletteForContainer(bool negate) const
{
    QList<QRgb> table;
    if (slots_.empty())
        return table;
    if (slots_.size() > 1)
        ColorTable(kPaletteLayerMask, negate, inks_, nullptr, table);
    else if (depth_ == 4)
        ColorTable(kPaletteCmyk16, negate, inks_, nullptr, table);
    else if (depth_ == 8)
        ColorTable(kPaletteGray, negate, inks_, nullptr, table);
    return table;
}

void CLayerComposer::Inspect(PixelInfo& info)
{
    // -1 marks a layer without a value at this point; kind 0 with count 0 means nothing could be
    // read.
    info.values.fill(-1);
    info.kind = 0;
    info.count = 0;
    if (slots_.empty())
        return;
    // Takes the polarity of the last Draw, so the values agree with what is on screen.
    const bool negate = cachedNegate_;
    if (slots_.size() == 1) {
        CLayerReader& r = *slots_[0];
        uint32_t v = 0;
        if (!r.HasPageFile() || !r.PixelValue(info.x, info.y, v))
            return;
        switch (r.Depth()) {
        case 1:
            info.kind = 1;
            v ^= negate ? 1 : 0;
            break;
        case 4:
            info.kind = 4;
            v ^= negate ? 15 : 0;
            break;
        case 8:
            info.kind = 2;
            v = negate ? 255 - v : v;
            break;
        case 24:
            info.kind = 3;
            v ^= negate ? 0xFFFFFF : 0;
            break;
        case 32:
            info.kind = 5;
            v ^= negate ? 0xFFFFFFFF : 0;
            break;
        default:
            return;
        }
        info.count = 1;
        // A 32-bit value with its top bit set comes out negative, so `count` and not the sign
        // tells whether there is a value.
        info.values[0] = static_cast<int32_t>(v);
        return;
    }
    info.count = std::min(SlotCount(), kLayerSlots);
    if (depth_ != 1 && depth_ != 8)
        return;
    info.kind = depth_ == 1 ? 6 : 7;
    // Slots keep their positions, blanks staying at -1. Disabled layers are read too, though they
    // are not drawn.
    for (int n = 0; n < info.count; ++n) {
        CLayerReader& r = *slots_[static_cast<size_t>(n)];
        uint32_t v = 0;
        if (!r.HasPageFile() || !r.PixelValue(info.x, info.y, v))
            continue;
        // In a negative, an 8-bit 200 is given as 55, the level that was composited.
        if (negate)
            v = depth_ == 1 ? v ^ 1 : 255 - v;
        info.values[static_cast<size_t>(n)] = static_cast<int32_t>(v);
    }
}

}  // namespace vq::tintscope

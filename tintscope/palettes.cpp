/*
 * Fills a colour table for one of five palette modes. Four are computed from the index bits, the
 * ink table or a plain ramp; the file mode takes its entries from the reader and rescales them to
 * 0..255. The table is emptied first, so a call that returns false, for an unknown mode too,
 * leaves it empty and not with old colours.
 */
#include "tintscope/palettes.h"

#include <algorithm>

#include "tintscope/layer_reader.h"

namespace vq::tintscope {

namespace {

QRgb Complemented(QRgb c, bool negate)
{
    return negate ? qRgb(255 - qRed(c), 255 - qGreen(c), 255 - qBlue(c)) : c;
}

}  // namespace

bool ColorTable(int mode, bool negate, const InkTable& inks, CLayerReader* reader, QList<QRgb>& table,
                std::string* error)
{
    table.clear();
    switch (mode) {
    case kPaletteBilevel:
        table = {qRgb(255, 255, 255), qRgb(0, 0, 0)};
        if (negate)
            std::swap(table[0], table[1]);
        return true;
    case kPaletteCmyk16:
        for (int i = 0; i < 16; ++i) {
            // Black is added to all three inks before the cap. Index 8 gives (0, 255, 255), and
            // index 9, cyan with black, gives (0, 0, 0).
            const int c = i & 8 ? 255 : 0, m = i & 4 ? 255 : 0, y = i & 2 ? 255 : 0, k = i & 1 ? 255 : 0;
            table.push_back(Complemented(
                qRgb(255 - std::min(255, k + c), 255 - std::min(255, k + m), 255 - std::min(255, k + y)), negate));
        }
        return true;
    case kPaletteLayerMask:
        for (int mask = 0; mask < 256; ++mask) {
            int c = 0, m = 0, y = 0;
            for (int slot = 0; slot < kLayerSlots; ++slot)
                if (mask & (1 << slot)) {
                    const uint32_t ink = inks.Ink(slot);
                    // The sums may pass 255 and are capped after the loop: cyan of 200 and 100
                    // from two layers gives 300, then 255, so red becomes 0.
                    c += int(ink >> 24);
                    m += int((ink >> 16) & 0xFF);
                    y += int((ink >> 8) & 0xFF);
                }
            c = std::min(255, c);
            m = std::min(255, m);
            y = std::min(255, y);
            table.push_back(negate ? qRgb(c, m, y) : qRgb(255 - c, 255 - m, 255 - y));
        }
        return true;
    case kPaletteGray:
        for (int i = 0; i < 256; ++i)
            table.push_back(negate ? qRgb(i, i, i) : qRgb(255 - i, 255 - i, 255 - i));
        return true;
    case kPaletteFile: {
        const int32_t* values = reader ? reader->ColorValues() : nullptr;
        // values[3] is the divisor in scale below, so zero and negative values have to be refused
        // here.
        if (!values || values[3] <= 0) {
            if (error)
                *error = "CreateColorPalette: No color values";
            return false;
        }
        const int entries = reader->Depth() > 0 && reader->Depth() < 8 ? 1 << reader->Depth() : 256;
        for (int n = 0; n < entries; ++n) {
            harness::PaletteEntry e{};
            if (!reader->PaletteEntry(n, e)) {
                table.clear();
                if (error)
                    *error = "CreateColorPalette: No palette entries in bitmap";
                return false;
            }
            // The product is formed in 64 bits so that a large v cannot overflow. With values[3]
            // at 1000, v = 500 gives 127.
            const auto scale = [values](int v) { return std::min(255, int(int64_t(v) * 255 / values[3])); };
            table.push_back(Complemented(qRgb(scale(e.red), scale(e.green), scale(e.blue)), negate));
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace vq::tintscope

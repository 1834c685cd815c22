// The colour tables a layer is drawn through; a table becomes the colour table of the
// QImage the composer renders.
#pragma once

#include <QList>
#include <QRgb>

#include <string>

#include "tintscope/ink_table.h"

namespace vq::tintscope {

class CLayerReader;

enum PaletteMode {
    kPaletteBilevel = 0,   // white, black
    kPaletteCmyk16 = 1,    // 4-bit index: 8 cyan, 4 magenta, 2 yellow, 1 black
    kPaletteLayerMask = 2, // index = the set of inked layers 0..7
    kPaletteGray = 3,      // level i as 255 - i
    kPaletteFile = 4,      // the page file's own palette
};

// The table of a mode, complemented (or swapped) when negated. Mode 4 reads the reader's
// palette and fails with its message in `error`.
bool ColorTable(int mode, bool negate, const InkTable& inks, CLayerReader* reader, QList<QRgb>& table,
                std::string* error = nullptr);

}  // namespace vq::tintscope

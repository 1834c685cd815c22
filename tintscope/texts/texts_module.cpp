// tintscopetexts.so: the control's text library. A translation is this library built
// from a table with the same ids.
#include "tintscope/texts.h"

extern "C" __attribute__((visibility("default"))) const vq::tintscope::TintscopeTextTable* vq_tintscope_texts()
{
    return &vq::tintscope::BuiltinTexts();
}

/*
 * Builds the block of PDF-to-PostScript conversion options and overlays it with values from a
 * PostScript dictionary. A static template ties each key to a type and an offset in the block;
 * loading walks the dictionary's entries, looks each key up there and writes the value only when
 * its kind suits the type. Loading changes just the keys it accepts, so the block has to be filled
 * with defaults first.
 */
#include "shell/interp/pdf_to_ps_options.h"

#include <cstddef>
#include <cstring>

namespace vq::shell {

namespace {

using plugin::dictstruction;
using plugin::DICT_TYPE_BOOLEAN;
using plugin::DICT_TYPE_FLOAT;
using plugin::DICT_TYPE_INTEGER;

// Key and offset come from the same field name, so renaming a field also changes the key that a
// dictionary must use.
#define VQ_OPTION(type, field) {type, nullptr, nullptr, #field, offsetof(PdfToPSOptions, field), 4, 0, 0, 0, 0, {}}

const dictstruction kTemplate[] = {
    VQ_OPTION(DICT_TYPE_INTEGER, incBaseFonts),
    VQ_OPTION(DICT_TYPE_INTEGER, incEmbeddedFonts),
    VQ_OPTION(DICT_TYPE_INTEGER, incType1Fonts),
    VQ_OPTION(DICT_TYPE_INTEGER, incType3Fonts),
    VQ_OPTION(DICT_TYPE_INTEGER, incTrueTypeFonts),
    VQ_OPTION(DICT_TYPE_INTEGER, incCIDFonts),
    VQ_OPTION(DICT_TYPE_INTEGER, incProcsets),
    VQ_OPTION(DICT_TYPE_INTEGER, incOtherResources),
    VQ_OPTION(DICT_TYPE_BOOLEAN, shrinkToFit),
    VQ_OPTION(DICT_TYPE_BOOLEAN, emitEPS),
    VQ_OPTION(DICT_TYPE_BOOLEAN, emitTTFontsFirst),
    VQ_OPTION(DICT_TYPE_BOOLEAN, setPageSize),
    VQ_OPTION(DICT_TYPE_BOOLEAN, emitDSC),
    VQ_OPTION(DICT_TYPE_BOOLEAN, setupProcsets),
    VQ_OPTION(DICT_TYPE_BOOLEAN, emitColorSeps),
    VQ_OPTION(DICT_TYPE_BOOLEAN, binaryOK),
    VQ_OPTION(DICT_TYPE_BOOLEAN, emitRawData),
    VQ_OPTION(DICT_TYPE_BOOLEAN, emitExternalStreamRef),
    VQ_OPTION(DICT_TYPE_BOOLEAN, emitHalftones),
    VQ_OPTION(DICT_TYPE_BOOLEAN, centerCropBox),
    VQ_OPTION(DICT_TYPE_FLOAT, scale),
    VQ_OPTION(DICT_TYPE_BOOLEAN, allowPassThru),
    {},
};

#undef VQ_OPTION

}  // namespace

int NeverCancel(void*)
{
    return 0;
}

const harness::CAPluginDictionary& PdfToPSOptionsDictionary()
{
    // Built once, even when several threads make the first call together, as the language
    // guarantees for a local static.
    static const harness::CAPluginDictionary dictionary = [] {
        harness::CAPluginDictionary d;
        d.Create(kTemplate);
        return d;
    }();
    return dictionary;
}

PdfToPSOptions DefaultPdfToPSOptions()
{
    // Fields not set below stay 0, among them incEmbeddedFonts, shrinkToFit and emitEPS.
    PdfToPSOptions o{};
    o.incBaseFonts = 2;
    o.incType1Fonts = 2;
    o.incType3Fonts = 2;
    o.incTrueTypeFonts = 2;
    o.incCIDFonts = 2;
    o.emitDSC = 1;
    o.setupProcsets = 1;
    o.binaryOK = 1;
    o.scale = 100.0f;
    o.cancel = NeverCancel;
    return o;
}

void LoadPdfToPSOptions(const PSValue* dictionary, PdfToPSOptions& options)
{
    // Without a dictionary the options keep the values they came with.
    if (!dictionary || dictionary->kind != kPSDictionary)
        return;
    const harness::CAPluginDictionary& d = PdfToPSOptionsDictionary();
    // The described part of the block ends before the cancel callback.
    constexpr size_t kDescribed = offsetof(PdfToPSOptions, cancel);
    for (const PSValue* v = dictionary->value.children; v; v = v->next) {
        if (!v->key)
            continue;
        const plugin::dictstruction* item = d.FindKey(v->key);
        if (!item)
            continue;
        // SetValue takes type and size by address, so each entry gets fresh copies and the shared
        // template's item is not passed.
        uint32_t type = item->type;
        int32_t size = 4;
        // Kinds are not converted here: a real for an integer key, or an integer for a boolean
        // one, is skipped.
        if (item->type == DICT_TYPE_INTEGER && v->kind == kPSInteger) {
            d.SetValue(v->key, &options, kDescribed, &type, &size, &v->value.integer);
        } else if (item->type == DICT_TYPE_BOOLEAN && v->kind == kPSBoolean) {
            d.SetValue(v->key, &options, kDescribed, &type, &size, &v->value.boolean);
        } else if (item->type == DICT_TYPE_FLOAT && (v->kind == kPSReal || v->kind == kPSInteger)) {
            // An integer is converted first because the value is passed by address as a float: a
            // scale of 50 arrives as 50.0.
            const float f = v->kind == kPSReal ? v->value.real : static_cast<float>(v->value.integer);
            d.SetValue(v->key, &options, kDescribed, &type, &size, &f);
        }
    }
}

}  // namespace vq::shell

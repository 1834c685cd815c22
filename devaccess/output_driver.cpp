/*
 * Gives the texts for the driver's result numbers and settles a page's polarity together with its
 * margin fills. The polarity comes first, because the burnout step fills margins only on a page
 * that is not negative. The page record is changed in place.
 */
#include "devaccess/output_driver.h"

#include <cstdio>
#include <initializer_list>

namespace vq::devaccess {

namespace {

// 0 and 6 have no row, so a number is not an index here and lookup has to search.
const DriverResultText kTexts[] = {
    {1, "No driver", "Could not access the hardware drivers for PCI and/or NX5"},
    {2, "No Dorvane DLL", "Couldn't find or load Dorvane DLL"},
    {3, "No NX5 card", "Can't find the NX5 card"},
    {4, "Data underrun", "There was an underrun in the driver while imaging"},
    {5, "Start failed 1", "Imaging start failed because of memory/driver problems"},
    {7, "Left marg. too wide", "Left margin too wide"},
    {8, "Top marg. too long", "Top margin too long"},
    {9, "Neg. margin error", "A negative margin is set larger than the image"},
    {10, "too much margin", "Memory needed to expand right/left margins exceeds Printer Buffer"},
    {11, "NX5 already open", "The driver to access the NX5 is already open"},
    {12, "Can't alloc mem", "Couldn't allocate dynamic memory"},
    {13, "Write fault", "Couldn't write video data to the PCI driver"},
};

}  // namespace

const DriverResultText* driver_result_text(int32_t number)
{
    for (const auto& t : kTexts)
        if (t.number == number)
            return &t;
    return nullptr;
}

bool apply_negation_and_burnout(PageImageParams& params, bool page_negate, bool burnout_negative_counts,
                                void (*log)(void* context, const char* line), void* context)
{
    bool negate = page_negate;
    if (params_negation_includes_plugin(params.paramsVersion)) {
        negate = params.pluginNegate != 0 || page_negate;
        if (log) {
            // The line takes 34 characters and its terminator, well within 64.
            char line[64];
            std::snprintf(line, sizeof line, "Using plugin image negate: %c (%c,%c)", negate ? 'T' : 'F',
                          params.pluginNegate ? 'T' : 'F', page_negate ? 'T' : 'F');
            log(context, line);
        }
    }
    if (params_plate_burnout(params.paramsVersion) && params.plateBurnout) {
        // burnoutNegative only holds back the fill; it does not enter the returned negation.
        const bool negative = negate || (burnout_negative_counts && params_burnout_negative(params.paramsVersion) &&
                                         params.burnoutNegative != 0);
        // Only a fill of exactly 0 changes: on a positive page 0 becomes 0xFF, while 0x55 stays.
        for (uint8_t* fill : {&params.topMarginColor, &params.leftMarginColor, &params.rightMarginColor,
                              &params.bottomMarginColor})
            if (*fill == 0 && !negative)
                *fill = 0xFF;
    }
    return negate;
}

}  // namespace vq::devaccess

/*
 * Builds the recorder status window with an EngineWatch behind it. The watch is made first and
 * handed over to the dialog, together with ten rows that each pair a label from the texts with the
 * key of one field.
 */
#include "tools/enginereport/ui/enginereport_window.h"

#include "tools/enginereport/engine_watch.h"

namespace vq::enginereport::ui {

std::unique_ptr<scsiprobe::ui::RecorderStatusDialog> make_enginereport(const scsiprobe::StartOptions& options,
                                                                       const std::string& argv0,
                                                                       const EngineTexts& texts)
{
    // The units come from argv0 and the name enginereportJ, not from the options.
    auto watch = std::make_unique<EngineWatch>(options.device, options.ticks,
                                               scsiprobe::units_for_program(argv0, "enginereportJ"), texts);
    // The labels live as long as the window's rows copy them.
    const std::string labels[] = {texts.text(TEXT_STATUS_LABEL), texts.text(TEXT_MATERIAL_LABEL),
                                  texts.text(TEXT_WIDTH_LABEL),  texts.text(TEXT_REMAINING_LABEL),
                                  texts.text(TEXT_PUNCH_LABEL),  texts.text(TEXT_DRYER_LABEL),
                                  texts.text(TEXT_UNKNOWN_DPI)};
    // FieldRow gets bare pointers into the labels array, which ends with this function. The four
    // power rows match the four labels a ResolutionSet holds; until a set is known they share the
    // unknown-resolution text, and only their keys tell them apart.
    return std::make_unique<scsiprobe::ui::RecorderStatusDialog>(
        "enginereport", options, argv0, std::move(watch),
        std::vector<scsiprobe::ui::FieldRow>{{labels[0].c_str(), "status"},
                                             {labels[1].c_str(), "material"},
                                             {labels[2].c_str(), "width"},
                                             {labels[3].c_str(), "remaining"},
                                             {labels[4].c_str(), "punch"},
                                             {labels[5].c_str(), "dryer"},
                                             {labels[6].c_str(), "power1"},
                                             {labels[6].c_str(), "power2"},
                                             {labels[6].c_str(), "power3"},
                                             {labels[6].c_str(), "power4"}});
}

}  // namespace vq::enginereport::ui

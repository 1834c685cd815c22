// Arbitrary text as a saved state of the Image Stitching dialog: read back field by field,
// then written again; never a crash, and the text written is one the reader takes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/output/stitch_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    vq::shell::StitchDialogFields fields;
    bool parseError = false;
    if (!vq::shell::ReadStitchDialogState(text.c_str(), fields, parseError))
        return 0;
    fields.m_OperType = static_cast<int>(size % 3);
    const std::string again = vq::shell::StitchDialogStateText(fields);
    vq::shell::StitchDialogFields back;
    if (!vq::shell::ReadStitchDialogState(again, back, parseError)) {
        std::fprintf(stderr, "a written state does not read back\n");
        std::abort();
    }
    return 0;
}

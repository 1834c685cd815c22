// Arbitrary text as a stitch command completed with a page's paths: an empty text or the
// completed document, never a crash.
#include <cstdint>
#include <string>

#include "shell/output/page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const vq::shell::Page page;
    (void)page.CompleteStitchCommand(text.c_str(), "/buffer/in & out.tif", "/rotate/r<1>.tif");
    return 0;
}

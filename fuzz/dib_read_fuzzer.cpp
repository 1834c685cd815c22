// CADib::Read over any bytes: a bad file fails, nothing is read or allocated past it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "shell/base/adib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    vq::shell::CADib dib;
    if (dib.Read(in)) {
        // What was read is whole: every pixel is addressable and the picture writes back.
        for (int y = 0; y < dib.GetHeight(); ++y)
            for (int x = 0; x < dib.GetWidth(); ++x)
                if (uint8_t* p = dib.GetPixelAddress(x, y))
                    *p ^= 1;
        std::ostringstream out;
        dib.Write(out);
    }
    return 0;
}

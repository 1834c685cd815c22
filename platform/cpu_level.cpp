#include "platform/cpu_level.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vq::platform {

namespace {

CpuLevel ask_processor()
{
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return CpuLevel::any;
    // x86-64-v2 and the v3 additions of leaf 1: SSE3, SSSE3, FMA, CMPXCHG16B, SSE4.1, SSE4.2,
    // MOVBE, POPCNT, XSAVE, OSXSAVE, AVX, F16C.
    constexpr unsigned leaf1 = 1u << 0 | 1u << 9 | 1u << 12 | 1u << 13 | 1u << 19 | 1u << 20 | 1u << 22 |
                               1u << 23 | 1u << 26 | 1u << 27 | 1u << 28 | 1u << 29;
    if ((c & leaf1) != leaf1)
        return CpuLevel::any;
    // The system saves the SSE and AVX registers on a task switch.
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6) != 6)
        return CpuLevel::any;
    // BMI1, AVX2, BMI2.
    constexpr unsigned leaf7 = 1u << 3 | 1u << 5 | 1u << 8;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || (b & leaf7) != leaf7)
        return CpuLevel::any;
    // LAHF in 64-bit mode, LZCNT.
    constexpr unsigned extended = 1u << 0 | 1u << 5;
    if (!__get_cpuid(0x80000001, &a, &b, &c, &d) || (c & extended) != extended)
        return CpuLevel::any;
    return CpuLevel::x86_64_v3;
#else
    return CpuLevel::any;
#endif
}

}  // namespace

CpuLevel cpu_level()
{
    static const CpuLevel level = ask_processor();
    return level;
}

LoopLevel& loop_level()
{
    static LoopLevel level;
    return level;
}

}  // namespace vq::platform

// Loops built twice, for any x86-64 processor and for x86-64-v3 (AVX2, BMI1/2, LZCNT, MOVBE,
// FMA, F16C), with the copy chosen by the program at first use. The compilers' target_clones
// choose in a resolver while the program is loaded: that runs before ThreadSanitizer is set
// up and kills the program, and clang 14's resolver picks its x86-64-v3 copy by vendor, not
// by what the processor runs.
#pragma once

#include <atomic>

namespace vq::platform {

enum class CpuLevel : int { any = 0, x86_64_v3 = 1 };

// The highest level this processor runs, with the system saving its wide registers; asked
// of the processor once.
CpuLevel cpu_level();

// Which copy a family of twin loops runs: the processor's level, unless a test forces one.
class LoopLevel {
public:
    constexpr LoopLevel() = default;
    LoopLevel(const LoopLevel&) = delete;
    LoopLevel& operator=(const LoopLevel&) = delete;

    bool wide() const
    {
        const int forced = forced_.load(std::memory_order_relaxed);
        return forced < 0 ? cpu_level() == CpuLevel::x86_64_v3 : forced == static_cast<int>(CpuLevel::x86_64_v3);
    }
    // For tests: runs the copy of the given level from now on (the x86-64-v3 one only on a
    // processor that runs it); false, changing nothing, when the processor does not.
    bool force(CpuLevel level)
    {
        if (level > cpu_level())
            return false;
        forced_.store(static_cast<int>(level), std::memory_order_relaxed);
        return true;
    }
    void follow_processor() { forced_.store(-1, std::memory_order_relaxed); }

private:
    std::atomic<int> forced_{-1};
};

// The level every VQ_TWIN_LOOP of the program runs at.
LoopLevel& loop_level();

}  // namespace vq::platform

#if defined(__x86_64__)
#define VQ_TARGET_X86_64_V3 __attribute__((target("arch=x86-64-v3")))
#else
#define VQ_TARGET_X86_64_V3
#endif

// Defines name(params), which runs the body that follows the macro compiled for any processor
// or for x86-64-v3, as loop_level() says; args passes the parameters on, e.g.
//   VQ_TWIN_LOOP(void, fill, (uint8_t* p, size_t n), (p, n)) { ... }
// The body is inlined into both copies, with what it inlines in turn. For a loop called once
// a line or a block, not once a pixel.
#define VQ_TWIN_LOOP(result, name, params, args)                                                     \
    [[gnu::always_inline]] static inline result name##_body params;                                  \
    VQ_TARGET_X86_64_V3 static result name##_x86_64_v3 params { return name##_body args; }           \
    static result name##_any params { return name##_body args; }                                     \
    result name params                                                                               \
    {                                                                                                \
        return ::vq::platform::loop_level().wide() ? name##_x86_64_v3 args : name##_any args;        \
    }                                                                                                \
    static inline result name##_body params

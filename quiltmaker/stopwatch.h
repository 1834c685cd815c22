// CStopwatch: elapsed time on a monotonic clock in one of four units (0 ms, 1 s, 2 min, 3 h).
#pragma once

#include <chrono>

namespace vq::quiltmaker {

class CStopwatch {
public:
    explicit CStopwatch(int unit = 0) : unit_(unit >= 0 && unit <= 3 ? unit : 0) { Start(); }
    void Start() { start_ = std::chrono::steady_clock::now(); }
    double Elapsed() const
    {
        static constexpr double kDivisors[] = {1.0, 1000.0, 60000.0, 3600000.0};
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start_;
        return ms.count() / kDivisors[unit_];
    }

private:
    int unit_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace vq::quiltmaker

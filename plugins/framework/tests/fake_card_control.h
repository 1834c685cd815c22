// What the fake card library answers and saw.
#pragma once

#include <cstdint>

struct FakeCardControl {
    int32_t openResult = 0;
    int32_t startResult = 0;
    int32_t idleResult = 0;
    uint32_t deviceErrors = 0;
    int32_t imagedAfterStart = -1;  // >= 0: OutputIdle sets the imaged-line count
    int32_t initCalls = 0;
    uint32_t initFlags = 0;
    int32_t closeCalls = 0;
    int32_t startCalls = 0;
    int32_t idleCalls = 0;
    int32_t enabledPort = -1;
    int32_t pw = 0;
    int32_t ph = 0;
};

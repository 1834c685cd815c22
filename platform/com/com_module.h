// What a COM program keeps for itself: the module lock count (objects and class-object
// locks that keep the program alive), each thread's apartment, and the task allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/com/hresult.h"

namespace vq::platform {

// One more or one less lock on the module; each returns the count after it. When an
// unlock brings the count to 0 the zero hook runs once, on the unlocking thread; what it
// does (end the program, close its window) is the program's choice.
uint32_t module_lock();
uint32_t module_unlock();
uint32_t module_lock_count();
// Replaces the hook (an empty function: none).
void set_module_zero_hook(std::function<void()> hook);

inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;

// CoInitializeEx: S_OK for the thread's first call, S_FALSE for another in the same
// model (each needs its co_uninitialize), RPC_E_CHANGED_MODE for another model.
HRESULT co_initialize_ex(void* reserved, uint32_t model);
void co_uninitialize();
// The model of this thread's apartment; nothing when COM is not initialised on it.
std::optional<uint32_t> current_apartment();

void* CoTaskMemAlloc(size_t size);
void* CoTaskMemRealloc(void* block, size_t size);
void CoTaskMemFree(void* block);
// ANSI text as a NUL-terminated wide string from CoTaskMemAlloc; null when memory runs out.
char16_t* co_task_mem_string(std::string_view text);

}  // namespace vq::platform

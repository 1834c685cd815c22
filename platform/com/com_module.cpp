/*
 * Keeps the process-wide module lock count, a per-thread record of COM initialisation, and the
 * task allocator over malloc. The unlock that takes the count from 1 to 0 runs the installed hook
 * on its own thread.
 */
#include "platform/com/com_module.h"

#include "platform/com/bstr.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace vq::platform {

namespace {

std::atomic<uint32_t> g_locks{0};

struct Hook {
    std::mutex lock;
    std::function<void()> run;
};

Hook& hook()
{
    static Hook* h = new Hook;  // used while statics are torn down
    return *h;
}

struct Apartment {
    uint32_t inits = 0;
    uint32_t model = 0;
};

// Per thread, so it needs no lock; `model` means something only while `inits` is above 0.
thread_local Apartment t_apartment;

}  // namespace

uint32_t module_lock()
{
    return g_locks.fetch_add(1) + 1;
}

uint32_t module_unlock()
{
    uint32_t count = g_locks.load();
    do {
        // A failed exchange reloads `count`, so this test runs again on the fresh value. If two
        // threads both read 2, one stores 1, and the other retries from 1, stores 0 and runs the
        // hook.
        if (count == 0)
            return 0;  // an unbalanced unlock does not wrap around
    } while (!g_locks.compare_exchange_weak(count, count - 1));
    if (count - 1 == 0) {
        std::function<void()> run;
        {
            std::lock_guard guard(hook().lock);
            // Copied so that it runs without the lock and may itself replace the hook.
            run = hook().run;
        }
        if (run)
            run();
    }
    return count - 1;
}

uint32_t module_lock_count()
{
    return g_locks.load();
}

void set_module_zero_hook(std::function<void()> run)
{
    std::lock_guard guard(hook().lock);
    hook().run = std::move(run);
}

HRESULT co_initialize_ex(void*, uint32_t model)
{
    model &= COINIT_APARTMENTTHREADED;  // the other flags are hints
    Apartment& a = t_apartment;
    if (a.inits == 0) {
        a.model = model;
        a.inits = 1;
        return S_OK;
    }
    // A refused call leaves the count alone, so it must not be paired with co_uninitialize.
    if (a.model != model)
        return RPC_E_CHANGED_MODE;
    ++a.inits;
    return S_FALSE;
}

void co_uninitialize()
{
    if (t_apartment.inits)
        --t_apartment.inits;
}

std::optional<uint32_t> current_apartment()
{
    if (t_apartment.inits == 0)
        return std::nullopt;
    return t_apartment.model;
}

void* CoTaskMemAlloc(size_t size)
{
    // malloc(0) may return null, which callers would take for lack of memory; hence at least one
    // byte.
    return std::malloc(size ? size : 1);
}

void* CoTaskMemRealloc(void* block, size_t size)
{
    return std::realloc(block, size ? size : 1);
}

void CoTaskMemFree(void* block)
{
    std::free(block);
}

char16_t* co_task_mem_string(std::string_view text)
{
    std::u16string wide = ansi_to_wide(text);
    auto* out = static_cast<char16_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(char16_t)));
    if (!out)
        return nullptr;
    std::copy(wide.begin(), wide.end(), out);
    out[wide.size()] = u'\0';
    return out;
}

}  // namespace vq::platform

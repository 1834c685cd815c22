// Mutexes shared between processes by name, as Win32's named mutexes: created or opened
// by name, owned by one thread at a time, taken again by their owner without blocking
// (each wait needs one release), and reported abandoned (WAIT_ABANDONED, the mutex then
// owned by the waiter) when the owning process ended or closed it without releasing it.
// Here: flock on a lock file in <runtime dir>/mutex/; the file holds the owner's process
// id while the mutex is owned, which is how abandonment is seen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

namespace vq::platform {

inline constexpr uint32_t WAIT_ABANDONED = 0x00000080;

class NamedMutex {
public:
    // CreateMutex with a name: opens the mutex, creating it when no process has it yet.
    // "Global\" and "Local\" prefixes are accepted and mean the same (one namespace per
    // user). Names are case-sensitive. Null with *error set on failure. With initial_owner
    // the calling thread owns the mutex on return when nobody owned it; an owned mutex is
    // opened without ownership and without waiting (Win32 grants initial ownership only to
    // the creator, and a mutex somebody owns was not created by this call).
    static std::unique_ptr<NamedMutex> create(std::string_view name, bool initial_owner = false,
                                              uint32_t* error = nullptr);

    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    // Closing a handle its thread still owns abandons the mutex, as on Win32.
    ~NamedMutex();

    // WaitForSingleObject: WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED.
    // The time-out is in ms or INFINITE.
    uint32_t wait(uint32_t timeout_ms);
    // ReleaseMutex: false (ERROR_NOT_OWNER in *error) when the calling thread does not own it.
    bool release(uint32_t* error = nullptr);

    const std::filesystem::path& lock_file() const;

private:
    struct Impl;
    explicit NamedMutex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

uint32_t wait_for_single_object(NamedMutex& mutex, uint32_t timeout_ms);

}  // namespace vq::platform

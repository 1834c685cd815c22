// A client's long job stored at a high resolution with output off, for the tests that close
// the real shell in the middle of its storage: the job, the steps of a page's storage the
// shell can stop itself at, and what a close there must leave.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <iosfwd>
#include <string>

#include "shell/remote/tests/real_shell_fixture.h"

namespace vq::shell::test {

// The close ends within this, however loaded the machine (alone it takes a few seconds).
inline constexpr std::chrono::seconds kCloseBound{60};
// The store's resolution and the job's pages: far more than a close lets through.
inline constexpr int kStoreDpi = 2400;
inline constexpr int kStorePages = 80;

// The main road's imager at the store's resolution.
ShellImager StoreImager();

// "jobs/long.ps": letter-size pages, each with its number in large type.
void WriteLongJob(const fs::path& root);

// A step of a page's storage, traced by the shell, where it stops itself for a close.
struct StoreStep {
    const char* what;
    const char* step;
};
void PrintTo(const StoreStep& step, std::ostream* out);
// Every step of the storage of a page, from the job's first data to the page queued.
extern const StoreStep kStoreSteps[7];

// After a close in the middle of the job (the shell has ended): the client was told that
// its session ended (or that its job failed, when the close's abort reached it first), nothing half-written is left in the page buffer, and every page the
// client was told is stored is kept there.
void ExpectCutJobLeftWhole(const fs::path& root, const fs::path& sent, pid_t sender);

}  // namespace vq::shell::test

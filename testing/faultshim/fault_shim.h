// Faults put into the shell from outside, for the tests that must fail when the shell
// misbehaves. A program started while a FaultShimArmed lives has the fault shim
// (libvq_fault_shim.so) preloaded, which makes the file-system steps its faults name silently
// not happen, or undoes them, while the program sees each succeed. The program's own children
// do not inherit it. Not shipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vq::test {

// The faults, as the shim's VQ_FAULT_SHIM names them (several joined by commas). A name that
// is no fault ends the program at its start with a message on its standard error; an armed
// program says "vq_fault_shim: armed: FAULTS" there.
//
// A page's marks (its row in the page book, ".PageBook" in the page buffer folder) are never
// written: a step of a statement that adds or removes a page's row there is done as if it
// changed nothing; an earlier build's marks file (".0000ABCD.marks") is never written either.
inline constexpr const char* kMarksUnwritten = "marks-unwritten";
// A page's untold state (in its row of the page book) is never written: a step of a statement
// that writes a row untold, marks it being told or adds to its facts, or takes its untold
// state away, is done as if it changed nothing.
inline constexpr const char* kNotesUnwritten = "notes-unwritten";
// A page's untold state is never taken away: a step of the statement that would is done as if
// it changed nothing, and the row stays untold.
inline constexpr const char* kNotesKept = "notes-kept";
// The lines of "shell.log" that say a page is imaged again never reach the file ("not imaged
// again" and "not to be imaged again" do); every other line does.
inline constexpr const char* kAgainLineDropped = "again-line-dropped";
// A page file (no hidden file, no "Queue.Lst") that takes its name in a folder named "Held",
// renamed, linked or copied there, is removed right after.
inline constexpr const char* kHeldFileRemoved = "held-file-removed";

// The lines of "shell.log" that say a page is imaged again name another page of its job: the
// number before the page's name is 2 where it was 1, else 1 ("1. a(Gray)" for "3. a(Gray)").
inline constexpr const char* kAgainLineMisnamed = "again-line-misnamed";
// The lines of "shell.log" that say a plate is imaged again name a sibling plate of its page:
// the process plate in brackets that ends the page's name becomes the next of C, M, Y and K
// ("1. a(M)" for "1. a(C)", "1. a(C)" for "1. a(K)"); the lines of other pages stay whole.
inline constexpr const char* kAgainLineSiblingPlate = "again-line-sibling-plate";
// A page the log says the operator aborted ("NAME\tAborted\t...") loses each whole film it
// is given later: the simulated recorder's record of it ("job=NAME" in a ".txt" file the shell
// makes with O_EXCL in a folder named "film") is written nowhere.
inline constexpr const char* kAbortedFilmLost = "aborted-film-lost";
// The start's lines that a page was filmed before the restart while its client may not know
// it was stored never reach "shell.log".
inline constexpr const char* kFilmedUntoldLineDropped = "filmed-untold-line-dropped";
// The close is held: the removal of the program's COM socket ("*.sock" in a folder named
// "com"), which a clean exit makes, waits 45 seconds first (VQ_FAULT_SHIM_HOLD_MS, when set,
// in milliseconds).
inline constexpr const char* kCloseHeld = "close-held";

// The built shim.
std::string fault_shim_path();

// While it lives, the programs this process starts have the shim preloaded with `faults`
// armed (LD_PRELOAD, VQ_FAULT_SHIM, and AddressSanitizer told not to mind the shim loading
// first); the former values come back at its end.
class FaultShimArmed {
public:
    explicit FaultShimArmed(const std::string& faults);
    ~FaultShimArmed();
    FaultShimArmed(const FaultShimArmed&) = delete;
    FaultShimArmed& operator=(const FaultShimArmed&) = delete;

private:
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved_;
};

}  // namespace vq::test

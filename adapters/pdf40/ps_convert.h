// The two ways a PDF page becomes PostScript: a stub that has the interpreter draw the page
// from the working copy itself, and real PostScript from Ghostscript's ps2write, edited so
// the EPS and DCS writer finds what it edits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "adapters/pdf40/pdf_document.h"

namespace vq::pdf40 {

// PostScript that draws page `pageIndex` (0-based) of `copyPath` (a name of its own, removed
// once the file is open) with the interpreter's own
// PDF operators, in a page the caller has sized to the crop box; no showpage.
std::string PassThroughStub(const std::string& copyPath, int pageIndex, const PageAttributes& page);

// PostScript that prints a warning that `file` (its name without folders) was damaged and
// repaired, naming `damage`, as one "%%[ ... ]%%" line the shell logs: short enough to
// arrive in one piece of the interpreter's output, a long name cut at its start.
std::string DamageWarning(const std::string& file, const std::string& damage);

// Edits ps2write's output line by line as it streams: the prolog defines PDFVars (with
// InitAll) and PDF; a setup section ends before the first page and is followed by exactly
// two lines a writer may drop; "%%BoundingBox:" and "%%DocumentProcessColors:" are there;
// the converter's own showpage and page sizing are off.
class PsNormalizer {
public:
    using Sink = std::function<bool(std::string_view)>;
    PsNormalizer(const PageAttributes& page, Sink sink) : page_(page), sink_(std::move(sink)) {}

    // False once the sink refused a block.
    bool Feed(std::string_view data);
    bool Finish();

    // The two lines after "%%EndSetup".
    static constexpr std::string_view kDroppableLines =
        "PDFVars begin PDF begin PDFVars/InitAll get exec\n% page setup\n";

private:
    void Line(std::string_view line);
    bool Flush(size_t atLeast);

    PageAttributes page_;
    Sink sink_;
    std::string partial_;
    std::string out_;
    bool inHeader_ = true;
    bool sawBoundingBox_ = false;
    bool sawProcessColors_ = false;
    bool setupDone_ = false;
    bool ok_ = true;
};

// Runs "gs -dSAFER ... -sDEVICE=ps2write" over pages first..last (0-based) of `copyPath`
// in a child process and streams its normalised output to `write`. `cancelled` is asked
// between blocks. 0 on success, else a converter error code below.
enum ConvertResult : int {
    kConvertOk = 0,
    kConvertBadArguments = -1,
    kConvertNoCopy = 3,
    kConvertNotStarted = 4,
    kConvertFailed = 5,
    kConvertStopped = 6,
};
int ConvertWithGhostscript(const std::string& copyPath, int first, int last, int languageLevel,
                           const PageAttributes& page, const std::function<bool(std::string_view)>& write,
                           const std::function<bool()>& cancelled);

}  // namespace vq::pdf40

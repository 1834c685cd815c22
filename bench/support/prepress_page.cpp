/*
 * Loads the benchmark pages from a cache of PBM rasters and has Ghostscript render a page only
 * when its raster is missing or not newer than its PostScript. Each accessor keeps its page in a
 * function-local static, so the files are read once per page and process, and the returned
 * reference stays valid until exit. A failure on the way ends the process, so a caller never sees
 * a page that is incomplete or of another size.
 */
#include "prepress_page.h"

#include "ghostscript_page.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace vq::bench {

namespace {

namespace fs = std::filesystem;
using vq::kz::testing::TestPage;

[[noreturn]] void give_up(const std::string& why)
{
    std::fprintf(stderr, "benchmark page: %s\n", why.c_str());
    std::exit(1);
}

// Equal times count as stale, since the job may have been saved again within the same clock step
// as the render.
bool up_to_date(const fs::path& raster, const fs::path& job)
{
    std::error_code ec;
    const auto rendered = fs::last_write_time(raster, ec);
    if (ec)
        return false;
    const auto written = fs::last_write_time(job, ec);
    return !ec && written < rendered;
}

TestPage load_page(const char* name)
{
    constexpr int kDpi = 2400;
    const fs::path job = fs::path(VQ_BENCH_PAGES_DIR) / (std::string(name) + ".ps");
    const fs::path raster = fs::path(VQ_BENCH_CACHE_DIR) / (std::string(name) + "-2400.pbm");
    std::string error;
    if (!up_to_date(raster, job)) {
        // Rendered beside and renamed, so a run stopped half-way leaves no partial raster.
        const fs::path partial = raster.string() + "." + std::to_string(::getpid());
        const bool rendered = vq::kz::testing::render_with_ghostscript(job, kDpi, partial, error);
        std::error_code ec;
        if (rendered)
            fs::rename(partial, raster, ec);
        if (!rendered || ec) {
            // This call overwrites ec, so the message below goes by rendered instead: true here
            // means that the rename failed.
            fs::remove(partial, ec);
            give_up(rendered ? "cannot keep the render as " + raster.string() : error);
        }
    }
    TestPage page;
    if (!vq::kz::testing::load_pbm(raster, page, error))
        give_up(error);
    if (page.width != vq::kz::testing::kA4Width2400 || page.height != vq::kz::testing::kA4Height2400)
        give_up("Ghostscript rendered " + job.string() + " at another size");
    return page;
}

}  // namespace

const TestPage& prepress_page()
{
    static const TestPage page = load_page("prepress_page");
    return page;
}

const TestPage& halftone_page()
{
    static const TestPage page = load_page("halftone_page");
    return page;
}

const TestPage& vignette_page()
{
    static const TestPage page = load_page("vignette_page");
    return page;
}

const TestPage& text_page()
{
    static const TestPage page = load_page("text_page");
    return page;
}

}  // namespace vq::bench

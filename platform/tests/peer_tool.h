// Cross-checks against peers (programs such as Ghostscript or tiffinfo, their data such as
// ICC profiles, fonts or a locale, a facility such as ptrace): where the peer is missing the
// check is skipped on a developer's machine, but fails under CI (CI set), whose set-up
// installs every peer: a check that never runs there would pass without checking anything.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace vq::test {

inline bool peers_required()
{
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string_view(ci) != "0" && std::string_view(ci) != "false";
}

}  // namespace vq::test

// Ends the test when the peer `what` is missing: skipped, or failed under CI.
#define VQ_PEER_MISSING(what)                                                              \
    do {                                                                                   \
        if (::vq::test::peers_required())                                                  \
            GTEST_FAIL() << what << " is missing: scripts/setup installs it for CI";       \
        GTEST_SKIP() << what << " is not installed";                                       \
    } while (false)

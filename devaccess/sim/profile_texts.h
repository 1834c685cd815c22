// The compiled-in recorder profile files (a table generated from profiles/ at build time).
#pragma once

#include <cstddef>

namespace vq::devsim {

struct ProfileText {
    const char* name;
    const char* text;
};
extern const ProfileText kProfileTexts[];
extern const size_t kProfileTextCount;

}  // namespace vq::devsim

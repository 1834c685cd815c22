#include "shell/output/stitch_messages.h"

#include <mutex>

#include "platform/debug_output.h"

namespace vq::shell {

namespace {

std::mutex g_lock;
StitchMessagePoster g_poster;

}  // namespace

void SetStitchMessagePoster(StitchMessagePoster poster)
{
    std::lock_guard lock(g_lock);
    g_poster = std::move(poster);
}

void PostStitchMessage(const std::string& text)
{
    platform::debug_printf("%s\n", text.c_str());
    StitchMessagePoster poster;
    {
        std::lock_guard lock(g_lock);
        poster = g_poster;
    }
    if (poster)
        poster(text);
}

}  // namespace vq::shell

/*
 * Logs each operator message and hands it to the one poster of the process, and builds the text
 * for an XML class failure.
 */
#include "shell/output/stitch_messages.h"

#include <cstdio>
#include <mutex>

#include "platform/debug_output.h"
#include "shell/output/output_strings.h"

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
        // Copied so that the call below runs without the lock; a poster that sets another poster
        // would otherwise lock g_lock twice.
        poster = g_poster;
    }
    if (poster)
        poster(text);
}

std::string StitchComErrorMessage(platform::HRESULT hr)
{
    char head[64];
    std::snprintf(head, sizeof head, output_string(IDS_STITCH_COM_ERROR),
                  static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    return head + platform::hresult_text(hr);
}

}  // namespace vq::shell

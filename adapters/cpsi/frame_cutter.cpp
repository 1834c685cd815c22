/*
 * Splits a byte stream into plain text and framed requests with a two-state scan: outside a frame
 * it looks for the begin marker, inside one for the end marker. Bytes that cannot be decided yet
 * stay in held_ and are scanned again in front of the next piece.
 */
#include "adapters/cpsi/frame_cutter.h"

#include <algorithm>

namespace vq::cpsi {
namespace {

// Bytes at the end of `text` that could begin `marker`.
size_t PartialMarker(std::string_view text, std::string_view marker)
{
    // Tries the longest tail first, since a shorter match would release bytes of a split marker. A
    // complete marker was already ruled out by the caller's find.
    for (size_t n = std::min(text.size(), marker.size() - 1); n > 0; --n)
        if (text.substr(text.size() - n) == marker.substr(0, n))
            return n;
    return 0;
}

}  // namespace

void FrameCutter::Text(std::string_view text)
{
    if (!text.empty())
        text_(text);
}

void FrameCutter::Body(std::string_view text)
{
    if (overflowed_)
        return;
    if (body_.size() + text.size() > kMaxFrame) {
        overflowed_ = true;
        body_.clear();
        return;
    }
    body_.append(text);
}

void FrameCutter::Feed(std::string_view data)
{
    held_.append(data);
    std::string_view rest(held_);
    for (;;) {
        if (!inFrame_) {
            const size_t at = rest.find(kBegin);
            if (at == std::string_view::npos) {
                const size_t keep = PartialMarker(rest, kBegin);
                Text(rest.substr(0, rest.size() - keep));
                rest.remove_prefix(rest.size() - keep);
                break;
            }
            Text(rest.substr(0, at));
            rest.remove_prefix(at);
            // The whole marker stays held, so the next Feed finds it again at position 0.
            if (rest.size() <= kBegin.size())
                break;  // the kind byte is still to come
            kind_ = rest[kBegin.size()];
            rest.remove_prefix(kBegin.size() + 1);
            inFrame_ = true;
            body_.clear();
            overflowed_ = false;
        } else {
            const size_t at = rest.find(kEnd);
            if (at == std::string_view::npos) {
                const size_t keep = PartialMarker(rest, kEnd);
                Body(rest.substr(0, rest.size() - keep));
                rest.remove_prefix(rest.size() - keep);
                break;
            }
            Body(rest.substr(0, at));
            rest.remove_prefix(at + kEnd.size());
            inFrame_ = false;
            // The body is a view into body_, cleared right after the call, so the sink must copy
            // what it keeps.
            frame_(kind_, overflowed_ ? std::string_view() : std::string_view(body_), overflowed_);
            body_.clear();
        }
    }
    // The copy is made first because rest points into held_ itself.
    held_ = std::string(rest);
}

void FrameCutter::Flush()
{
    if (!inFrame_)
        Text(held_);
    held_.clear();
    inFrame_ = false;
    body_.clear();
    overflowed_ = false;
}

}  // namespace vq::cpsi

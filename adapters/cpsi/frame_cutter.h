// Cuts the engine's framed requests out of what the interpreter prints. A frame is
// "\x1bQZX{" + a kind byte + body + "\x1bQZX}"; everything else is text. Frames and
// markers may arrive split across any number of writes; a body longer than kMaxFrame is
// delivered empty, flagged as overflowed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vq::cpsi {

class FrameCutter {
public:
    static constexpr std::string_view kBegin = "\x1bQZX{";
    static constexpr std::string_view kEnd = "\x1bQZX}";
    static constexpr size_t kMaxFrame = 60000;

    using TextSink = std::function<void(std::string_view text)>;
    using FrameSink = std::function<void(char kind, std::string_view body, bool overflowed)>;

    FrameCutter(TextSink text, FrameSink frame) : text_(std::move(text)), frame_(std::move(frame)) {}

    void Feed(std::string_view data);
    // Text held back as a possible marker start goes out as text; an open frame is dropped.
    void Flush();

private:
    void Text(std::string_view text);
    void Body(std::string_view text);

    TextSink text_;
    FrameSink frame_;
    std::string held_;  // unprocessed bytes: at most a partial marker
    bool inFrame_ = false;
    char kind_ = 0;
    std::string body_;
    bool overflowed_ = false;
};

}  // namespace vq::cpsi

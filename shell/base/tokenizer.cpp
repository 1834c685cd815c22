/*
 * Cuts a private copy of the text in place: NextToken overwrites the delimiter it stops at with a
 * null and steps past it, so "a;b" split at ";" gives "a", then "b".
 */
#include "shell/base/tokenizer.h"

#include <cstring>

namespace vq::shell {

CTokenizer::CTokenizer(const char* text)
{
    if (text && *text) {
        copy_ = text;
        hasCopy_ = true;
    }
}

const char* CTokenizer::NextToken(const char* delimiters)
{
    if (!hasCopy_ || position_ >= copy_.size())
        return nullptr;
    char* token = copy_.data() + position_;
    const size_t length = delimiters && *delimiters ? std::strcspn(token, delimiters) : std::strlen(token);
    position_ += length;
    if (position_ < copy_.size()) {
        copy_[position_] = '\0';
        ++position_;
    }
    return token;
}

}  // namespace vq::shell

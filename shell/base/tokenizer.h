// CTokenizer: splits a text at any of a set of delimiter characters, one token at a time.
#pragma once

#include <string>

namespace vq::shell {

class CTokenizer {
public:
    // Copies the text (none or empty: no tokens).
    explicit CTokenizer(const char* text);

    // The next token, up to the next of the delimiters (a delimiter right at the position
    // gives an empty token); the rest of the text when none follows. Null at the end; a
    // text that ends with a delimiter gives no final empty token. Valid until the next
    // call or the tokenizer's end.
    const char* NextToken(const char* delimiters);

private:
    std::string copy_;
    bool hasCopy_ = false;
    size_t position_ = 0;
};

}  // namespace vq::shell

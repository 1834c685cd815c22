/*
 * Checks CTokenizer, which hands out a text piece by piece: every call names the delimiter
 * characters that may end the next token, and null means that the text is used up.
 */
#include "shell/base/tokenizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vq::shell {
namespace {

TEST(Tokenizer, Tokens)
{
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    };
    // A delimiter ends a token, so empty tokens are kept before and between delimiters, but none
    // follows a closing one: ",," gives two empty tokens, not three. With no delimiters the whole
    // text is one token.
    const Case cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,", ",", {"a"}},
        {",a", ",", {"", "a"}},
        {"a;b,c", ",;", {"a", "b", "c"}},
        {"a,b", "", {"a,b"}},
        {"a,b", nullptr, {"a,b"}},
        {"", ",", {}},
        {nullptr, ",", {}},
        {",,", ",", {"", ""}},
    };
    for (const Case& c : cases) {
        CTokenizer tokenizer(c.text);
        std::vector<std::string> tokens;
        while (const char* token = tokenizer.NextToken(c.delimiters))
            tokens.push_back(token);
        EXPECT_EQ(tokens, c.tokens) << (c.text ? c.text : "(none)") << " / " << (c.delimiters ? c.delimiters : "");
        // Once the end is reached, a further call still gives null.
        EXPECT_EQ(tokenizer.NextToken(","), nullptr);
    }
}

TEST(Tokenizer, DelimitersMayChangeFromCallToCall)
{
    CTokenizer tokenizer("key=a,b");
    EXPECT_STREQ(tokenizer.NextToken("="), "key");
    EXPECT_STREQ(tokenizer.NextToken(","), "a");
    EXPECT_STREQ(tokenizer.NextToken(","), "b");
    EXPECT_EQ(tokenizer.NextToken(","), nullptr);
}

}  // namespace
}  // namespace vq::shell

/*
 * Turns the installer script into tokens and drives the processing of one section's lines.
 * Characters come from a block buffer and are grouped into tokens; FindSection scans these for a
 * header, and RunLoop then calls ProcessLine for each line, which normally takes its fields
 * through ReadFields. Both levels look ahead by taking an item and pushing it back, and each has
 * room for just one. Script errors travel as exceptions up to the section level, where they are
 * printed and become a result.
 */
#include "installaid/script_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vq::installaid {

namespace {

bool blank(int c) { return c == ' ' || c == '\t'; }

ScriptError syntax(const std::string& what) { return ScriptError(what, false); }

}  // namespace

ScriptReader::ScriptReader(std::string path) : path_(std::move(path)) {}

ScriptReader::~ScriptReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void ScriptReader::Open()
{
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        block_.resize(BLOCK_SIZE);
        return;
    }
    // Only a script that is not there is absent; one we may not read is an error.
    if (errno == ENOENT || errno == ENOTDIR) {
        // With eof_ set as well, an absent script reads like an empty one. Rewind clears eof_ only
        // for an open file, so this state lasts.
        missing_ = true;
        eof_ = true;
        return;
    }
    throw ScriptError(path_ + ": " + std::strerror(errno), true);
}

int ScriptReader::NextChar()
{
    if (hasChar_) {
        hasChar_ = false;
        return char_;
    }
    if (fd_ < 0 && !missing_)
        Open();
    if (position_ == count_) {
        if (eof_)
            return -1;
        ssize_t n;
        do
            n = ::read(fd_, block_.data(), block_.size());
        while (n < 0 && errno == EINTR);
        if (n < 0)
            throw ScriptError(path_ + ": " + std::strerror(errno), true);
        count_ = static_cast<size_t>(n);
        position_ = 0;
        if (n == 0) {
            eof_ = true;
            return -1;
        }
    }
    // The cast keeps byte 0xFF at 255; as a signed char it would be -1 and look like the end of
    // the script.
    return static_cast<unsigned char>(block_[position_++]);
}

void ScriptReader::PushBackChar(int c)
{
    // The end needs no pushing back: eof_ makes NextChar return -1 again.
    if (c < 0)
        return;
    hasChar_ = true;
    char_ = c;
}

void ScriptReader::PushBack(TokenKind kind, std::string_view text)
{
    hasToken_ = true;
    tokenKind_ = kind;
    tokenText_.assign(text);
}

void ScriptReader::Rewind()
{
    if (fd_ >= 0) {
        ::lseek(fd_, 0, SEEK_SET);
        eof_ = false;
    }
    count_ = position_ = 0;
    hasChar_ = hasToken_ = false;
}

TokenKind ScriptReader::NextToken(std::string* text)
{
    if (hasToken_) {
        hasToken_ = false;
        *text = tokenText_;
        return tokenKind_;
    }
    text->clear();
    int c;
    do
        c = NextChar();
    while (blank(c));
    switch (c) {
    case -1:
        return TOKEN_END_OF_FILE;
    case '\r':
        if (NextChar() != '\n')
            throw syntax("a carriage return without a line feed");
        return TOKEN_END_OF_LINE;
    case ',':
        text->assign(1, ',');
        return TOKEN_COMMA;
    case '=':
        text->assign(1, '=');
        return TOKEN_EQUALS;
    case '[':
        text->assign(1, '[');
        do {
            c = NextChar();
            if (c < 0)
                throw syntax("a section header without \"]\"");
            if (text->size() + 1 >= TOKEN_ROOM)
                throw syntax("a section header longer than " + std::to_string(TOKEN_ROOM - 1) + " characters");
            *text += static_cast<char>(c);
        } while (c != ']');
        return TOKEN_HEADER;
    default:
        // A line feed without a carriage return lands here too and becomes part of the word, since
        // only CR LF ends a line.
        ReadWord(c, text);
        return TOKEN_WORD;
    }
}

void ScriptReader::ReadWord(int c, std::string* text)
{
    // Blanks do not end a word, so a field may contain spaces.
    const auto ends_word = [](int d) { return d < 0 || d == '\r' || d == ',' || d == '='; };
    for (;; c = NextChar()) {
        if (ends_word(c)) {
            PushBackChar(c);
            break;
        }
        if (c != '%') {
            if (text->size() + 1 >= TOKEN_ROOM)
                throw syntax("a field longer than " + std::to_string(TOKEN_ROOM - 1) + " characters");
            *text += static_cast<char>(c);
            continue;
        }
        std::string name;
        for (;;) {
            const int d = NextChar();
            if (d < 0 || d == '%')
                break;
            // A name without its closing "%" ends here, and the character that ended it is kept as
            // text or separator: "%HOME dir" gives the value of HOME followed by " dir".
            if (d == '\r' || d == ' ' || d == ',' || d == '=') {
                PushBackChar(d);
                break;
            }
            if (name.size() + 1 >= VARIABLE_ROOM)
                throw syntax("a variable name longer than " + std::to_string(VARIABLE_ROOM - 1) + " characters");
            name += static_cast<char>(d);
        }
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        // An unset variable, or "%%", adds nothing. A word made only of such a variable is still a
        // TOKEN_WORD, with empty text.
        if (!value)
            continue;
        // Literal text that is too long throws, but a long value is cut: with 500 characters
        // already read, 11 fit, and the rest of the word is dropped up to its separator.
        const size_t room = TOKEN_ROOM - 1 - text->size();
        const size_t length = std::strlen(value);
        if (length <= room) {
            text->append(value, length);
            continue;
        }
        // A value that does not fit ends the word where the room does.
        text->append(value, room);
        do
            c = NextChar();
        while (!ends_word(c));
        PushBackChar(c);
        break;
    }
    // Runs after expansion, so blanks at the end of a variable's value are cut as well.
    while (!text->empty() && blank(text->back()))
        text->pop_back();
}

SectionProcessor::SectionProcessor(std::string script, std::initializer_list<const char*> sections)
    : reader_(std::move(script))
{
    for (const char* name : sections)
        sections_.emplace_back(name);
}

SectionProcessor::Search SectionProcessor::FindSection()
{
    for (size_t i = 0; i < sections_.size(); ++i) {
        try {
            for (;;) {
                const TokenKind kind = NextToken();
                if (kind == TOKEN_END_OF_FILE)
                    break;
                // On a match the reader stands just behind the header, where RunLoop continues.
                if (kind == TOKEN_HEADER && text_ == sections_[i]) {
                    found_ = i;
                    return Search::Found;
                }
            }
        } catch (const ScriptError& e) {
            // A syntax error only ends the search for this name, so a section behind it is not
            // reached; the next name starts over from the top.
            if (e.io()) {
                std::fprintf(stderr, "installaid: %s\n", e.what());
                return Search::Unreadable;
            }
        }
        if (reader_.Missing())
            return Search::NotFound;
        reader_.Rewind();
    }
    return Search::NotFound;
}

int SectionProcessor::ReadFields(std::string_view format, std::initializer_list<Field> fields)
{
    int count = 0;
    auto field = fields.begin();
    try {
        // Each step pairs one two-character item with one destination. For "a,,b" and "%s%s%s",
        // the first step stores "a", the second meets both commas, stores an empty text and
        // returns the second comma, and the third takes that comma and stores "b": the count is 3.
        for (size_t at = 0; at < format.size() && field != fields.end(); at += 2, ++field) {
            const std::string_view item = format.substr(at, 2);
            const bool isText = item == "%s";
            if (!isText && item != "%d")
                break;
            TokenKind kind = NextToken();
            if (kind == TOKEN_COMMA || kind == TOKEN_EQUALS) {
                kind = NextToken();
                if (kind == TOKEN_COMMA) {
                    // Two separators in a row: an empty field; the comma separates the next.
                    if (isText && field->text)
                        field->text->clear();
                    else if (!isText && field->number)
                        *field->number = 0;
                    ++count;
                    PushBack();
                    continue;
                }
            }
            // The line end goes back for RunLoop or SkipLine to see. Destinations not reached keep
            // their old values, and a trailing separator adds no empty field: "a," counts 1.
            if (kind == TOKEN_END_OF_LINE) {
                PushBack();
                break;
            }
            if (kind != TOKEN_WORD)
                continue;
            if (isText && field->text) {
                // A token may hold 511 characters but a text field only 255, so this limit needs
                // its own test.
                if (text_.size() >= FIELD_ROOM) {
                    std::fprintf(stderr, "installaid: a field longer than %zu characters\n", FIELD_ROOM - 1);
                    lineError_ = true;
                    return count;
                }
                *field->text = text_;
            } else if (!isText && field->number) {
                *field->number = std::strtol(text_.c_str(), nullptr, 10);
            }
            ++count;
        }
    } catch (const ScriptError& e) {
        // Caught here so that ProcessLine regains control; RunLoop checks lineError_ and fails the
        // line even if ProcessLine returns true.
        std::fprintf(stderr, "installaid: %s\n", e.what());
        lineError_ = true;
    }
    return count;
}

void SectionProcessor::SkipLine()
{
    TokenKind kind;
    do
        kind = NextToken();
    while (kind != TOKEN_END_OF_LINE && kind != TOKEN_END_OF_FILE);
    // Left for RunLoop, which steps over line ends and stops at the end of the file.
    PushBack();
}

int SectionProcessor::RunFirstForm() { return RunLoop(false); }

int SectionProcessor::RunSecondForm() { return RunLoop(true); }

int SectionProcessor::RunLoop(bool word_first)
{
    const Search search = FindSection();
    if (search == Search::Unreadable)
        return 0;
    if (search == Search::NotFound)
        return 1;
    try {
        for (;;) {
            const TokenKind kind = NextToken();
            if (kind == TOKEN_END_OF_LINE)
                continue;
            if (kind == TOKEN_HEADER || kind == TOKEN_END_OF_FILE)
                return 1;
            if (word_first && kind != TOKEN_WORD)
                return 0;
            // The token was taken only to classify the line, so ProcessLine gets it back as its
            // first one. ProcessLine must consume something before returning true, or this loop
            // would meet the same token forever; fields it leaves unread are taken as the start of
            // another line.
            PushBack();
            lineError_ = false;
            if (!ProcessLine() || lineError_)
                return 0;
        }
    } catch (const ScriptError& e) {
        std::fprintf(stderr, "installaid: %s\n", e.what());
        return 0;
    }
}

}  // namespace vq::installaid

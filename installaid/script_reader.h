// The installer script: 8-bit text in sections, each opened by a header line ("[Name]") and
// made of lines of fields separated by "," or "=", every line ending with CR LF. The reader
// turns it into tokens; SectionProcessor finds a section and reads its lines into typed fields.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vq::installaid {

enum TokenKind : int {
    TOKEN_HEADER = 0,       // "[" through the next "]", both in
    TOKEN_WORD = 1,         // a field: trailing blanks cut, %VAR% expanded
    TOKEN_COMMA = 2,
    TOKEN_EQUALS = 3,
    TOKEN_END_OF_LINE = 4,  // CR LF
    TOKEN_END_OF_FILE = 5,
};

inline constexpr size_t TOKEN_ROOM = 512;     // a token's text with its NUL
inline constexpr size_t VARIABLE_ROOM = 256;  // an environment variable's name with its NUL
inline constexpr size_t FIELD_ROOM = 256;     // a text field with its NUL

// What ends a section's processing: the script could not be read (io), or it is not written
// as scripts are (a CR without LF, a token or name longer than its room).
class ScriptError : public std::runtime_error {
public:
    ScriptError(const std::string& what, bool io) : std::runtime_error(what), io_(io) {}
    bool io() const { return io_; }

private:
    bool io_;
};

class ScriptReader {
public:
    static constexpr size_t BLOCK_SIZE = 1024;

    explicit ScriptReader(std::string path);
    ~ScriptReader();
    ScriptReader(const ScriptReader&) = delete;
    ScriptReader& operator=(const ScriptReader&) = delete;

    // The next token; its text in *text. Throws ScriptError.
    TokenKind NextToken(std::string* text);
    // The next NextToken returns this token again (one at most).
    void PushBack(TokenKind kind, std::string_view text);
    // Back to the start of the script, nothing pushed back.
    void Rewind();
    // Whether the script was found: false only when it does not exist (opened on first read).
    bool Missing() const { return missing_; }

private:
    // The next character, or -1 at the end of the script.
    int NextChar();
    void PushBackChar(int c);
    void Open();
    void ReadWord(int first, std::string* text);

    std::string path_;
    int fd_ = -1;
    bool missing_ = false;
    bool eof_ = false;
    size_t count_ = 0;
    size_t position_ = 0;
    bool hasChar_ = false;
    int char_ = 0;
    std::vector<char> block_;
    bool hasToken_ = false;
    TokenKind tokenKind_ = TOKEN_END_OF_FILE;
    std::string tokenText_;
};

// A destination of ReadFields: text ("%s") or a number ("%d").
struct Field {
    Field(std::string* t) : text(t) {}
    Field(long* n) : number(n) {}
    std::string* text = nullptr;
    long* number = nullptr;
};

// The base of every section kind: the names it looks for, the search, the field reader and
// the two line loops. ProcessLine does one line; false fails it.
class SectionProcessor {
public:
    enum class Search { Found, NotFound, Unreadable };

    SectionProcessor(std::string script, std::initializer_list<const char*> sections);
    virtual ~SectionProcessor() = default;

    virtual bool ProcessLine() = 0;

    // Every name in order, each from the start, until one is found (exact case; the first
    // section of that name). A script that does not exist has no section; one that exists and
    // cannot be read is Unreadable.
    Search FindSection();
    // "%s" and "%d" items of `format`, one destination each; the number of fields stored.
    // A text longer than FIELD_ROOM - 1 or a script error ends the reader and fails the line.
    int ReadFields(std::string_view format, std::initializer_list<Field> fields);
    // Tokens to the end of the line or file, which is pushed back.
    void SkipLine();
    // Line loops: 1 when the section is done or absent, 0 when a line failed or the script
    // could not be read. The second form wants a word first on every line.
    int RunFirstForm();
    int RunSecondForm();

    ScriptReader& reader() { return reader_; }
    size_t found_index() const { return found_; }
    // Whether the current line met a field longer than its room or a script error.
    bool line_error() const { return lineError_; }

protected:
    TokenKind NextToken() { return kind_ = reader_.NextToken(&text_); }
    void PushBack() { reader_.PushBack(kind_, text_); }

    ScriptReader reader_;
    std::vector<std::string> sections_;
    size_t found_ = 0;
    TokenKind kind_ = TOKEN_END_OF_FILE;
    std::string text_;
    bool lineError_ = false;

private:
    int RunLoop(bool word_first);
};

}  // namespace vq::installaid

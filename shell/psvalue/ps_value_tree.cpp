/*
 * Turns text in a PostScript-like notation into a tree of linked nodes, lets callers look up and
 * change it by key, position or path, and writes it back as text. Reader does the parsing: its
 * list and value functions call each other once per nesting level and share one position. The tree
 * class keeps the top-level list in root_, and owns_ says whether it frees that list. Lookups
 * leave in cursor_ the node before the match, which insertion and removal use to relink, so they
 * must come straight after the lookup. Keys and strings are heap copies owned by their node.
 */
#include "shell/psvalue/ps_value_tree.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace vq::shell {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Characters that end a name.
bool is_delimiter(char c)
{
    // strchr also finds the terminating zero, so a zero byte would count as a delimiter; both
    // callers stop before reaching one.
    return is_space(c) || std::strchr("()<>[]{}/%", c) != nullptr;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

char* duplicate(std::string_view text)
{
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// A null key matches only another null key, which is how keyless nodes such as array elements are
// found. An empty key is not the same as a null one.
bool same_key(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

bool is_container(const PSValue* node)
{
    return node->kind == kPSArray || node->kind == kPSDictionary;
}

// Frees what the node's value owns and leaves it null.
void free_value(PSValue* node)
{
    // The kind decides which union member is live, so it must be right whenever this runs. The
    // node's key and its link to the next node stay as they are, so a value can be replaced in
    // place.
    if (node->kind == kPSString)
        delete[] node->value.string;
    else if (is_container(node))
        CPSValueTree::FreeNodes(node->value.children);
    node->kind = kPSNull;
    node->value = {};
    node->second = 0;
}

// Digits of an integer as "%d" converts them on this platform: the number is taken
// into a long (saturating), and its low 32 bits are the integer.
int32_t integer_value(std::string_view digits, bool negative)
{
    // The limit is 2^63, the magnitude of the smallest int64_t, so that number can be held before
    // the sign is applied.
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
    uint64_t magnitude = 0;
    for (char c : digits) {
        auto digit = static_cast<uint64_t>(c - '0');
        // The test comes before the multiplication, so the magnitude never passes the limit or
        // wraps.
        if (magnitude > (kLimit - digit) / 10) {
            magnitude = kLimit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    int64_t value;
    if (negative)
        value = magnitude == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    else
        value = magnitude >= kLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
    // Only the low 32 bits are kept: "4294967297" gives 1 and "2147483648" gives -2147483648. A
    // saturated positive number ends as -1, a saturated negative one as 0.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// "digits.digits" as "%f" converts it into a float (independent of the C locale).
float real_value(std::string_view text, bool negative)
{
    float value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a float: infinity or zero, as the C library gives.
        size_t point = text.find('.');
        // A non-zero digit before the point means the number was too large; with only zeros there
        // it was too small.
        bool large = text.substr(0, point).find_first_not_of('0') != std::string_view::npos;
        value = large ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    return negative ? -value : value;
}

enum class TokenType {
    End,
    Bad,  // text that is no token (or one past the reader's bounds)
    Name,
    Real,
    Boolean,
    Integer,
    String,
    BeginDictionary,
    EndDictionary,
    BeginArray,
    EndArray,
    Null,
    Comment,
};

// One token as read. `name` points into the source text and lives only as long as that text, while
// `string` holds its own bytes because escapes have been decoded. `integer` also carries a boolean
// as 1 or 0. `after` is set only for a recognised token.
struct Token {
    TokenType type = TokenType::End;
    std::string_view name;
    std::string string;
    int32_t integer = 0;
    float real = 0;
    const char* after = nullptr;  // the position past the token
};

// Recursive-descent reader over a bounded range of characters. ReadList takes tokens and builds
// nodes, and SetValue calls ReadList again for a nested container. Because pos_ is shared, the
// outer list goes on right behind the inner one's closing token.
class Reader {
public:
    Reader(const char* pos, const char* end) : pos_(pos), end_(end) {}

    const char* position() const { return pos_; }

    // Reads nodes until a closing token, the end of the text or a bad token, and returns the list,
    // which the caller then owns. Either closing token ends whichever list is open, the outermost
    // included. What was built before a bad token is kept. In a dictionary, tokens alternate
    // between key and value: "/A 1 /B 2" gives two nodes, and a key with nothing after it stays
    // null.
    PSValue* ReadList(PSContext context, int depth, int* count, bool* all_numeric)
    {
        PSValue* head = nullptr;
        PSValue* tail = nullptr;
        int n = 0;
        bool key_position = true;
        while (!stopped_) {
            Token t = NextToken(depth);
            if (t.type == TokenType::End)
                break;
            if (t.type == TokenType::Bad) {
                // No enclosing list can move past this text either.
                stopped_ = true;
                break;
            }
            // The position moves past the token before its value is set, since a nested list
            // starts reading from here.
            pos_ = t.after;
            if (t.type == TokenType::EndDictionary || t.type == TokenType::EndArray)
                break;
            // A comment leaves key_position alone, so it may stand between a key and its value.
            if (t.type == TokenType::Comment)
                continue;
            // The value belongs to the node its key made, so no node is added and the count stays
            // at one per entry.
            if (context == kPSDictionaryContext && !key_position) {
                SetValue(tail, t, depth);
                key_position = true;
                continue;
            }
            PSValue* node = new PSValue{};
            node->kind = kPSNull;
            (tail ? tail->next : head) = node;
            tail = node;
            ++n;
            if (context == kPSArrayContext) {
                SetValue(node, t, depth);
            } else {
                if (t.type == TokenType::Name)
                    node->key = duplicate(t.name);
                else if (t.type == TokenType::String)
                    node->key = duplicate(t.string);
                else
                    SetValue(node, t, depth);  // a value without a key; the next token replaces it
                key_position = false;
            }
        }
        if (count)
            *count = n;
        if (all_numeric) {
            // Nulls count as numeric, and an empty list passes too; the caller therefore checks
            // the count as well.
            bool numeric = true;
            for (const PSValue* v = head; v; v = v->next)
                numeric = numeric && (v->kind == kPSInteger || v->kind == kPSReal || v->kind == kPSNull);
            *all_numeric = numeric;
        }
        return head;
    }

private:
    void SetValue(PSValue* node, Token& t, int depth)
    {
        // The node may already hold a value: in a dictionary, a value found where a key was due is
        // replaced by the token after it.
        free_value(node);
        switch (t.type) {
        case TokenType::Name:
            // A name in value position is stored as a string, so "/A /B" gives A the string "B",
            // which is written back as "(B)".
            node->kind = kPSString;
            node->value.string = duplicate(t.name);
            break;
        case TokenType::String:
            node->kind = kPSString;
            node->value.string = duplicate(t.string);
            break;
        case TokenType::Boolean:
            node->kind = kPSBoolean;
            node->value.boolean = t.integer;
            break;
        case TokenType::Integer:
            node->kind = kPSInteger;
            node->value.integer = t.integer;
            break;
        case TokenType::Real:
            node->kind = kPSReal;
            node->value.real = t.real;
            break;
        case TokenType::BeginDictionary:
            node->kind = kPSDictionary;
            node->value.children = ReadList(kPSDictionaryContext, depth + 1, nullptr, nullptr);
            break;
        case TokenType::BeginArray: {
            int count = 0;
            bool numeric = false;
            PSValue* children = ReadList(kPSArrayContext, depth + 1, &count, &numeric);
            // Exactly two numbers become a pair held in the node itself, without children: "[1
            // 2.5]" is stored as 1.0 and 2.5, and a null counts as 0. "[1 2 3]" stays an array.
            // Code that walks children must expect a pair where the text shows an array.
            if (count == 2 && numeric) {
                node->kind = kPSPair;
                node->value.real = AsFloat(children);
                node->second = AsFloat(children->next);
                CPSValueTree::FreeNodes(children);
            } else {
                node->kind = kPSArray;
                node->value.children = children;
            }
            break;
        }
        default:
            break;  // null
        }
    }

    static float AsFloat(const PSValue* v)
    {
        if (v->kind == kPSInteger)
            return static_cast<float>(v->value.integer);
        return v->kind == kPSReal ? v->value.real : 0.0f;
    }

    bool Match(const char* p, std::string_view word) const
    {
        // The remaining length is compared first, so memcmp never reads past the end.
        return static_cast<size_t>(end_ - p) >= word.size() && std::memcmp(p, word.data(), word.size()) == 0;
    }

    // The token at the current position; the position itself is not moved.
    Token NextToken(int depth)
    {
        const char* p = pos_;
        while (p < end_ && is_space(*p))
            ++p;
        // White space is skipped for good, so after a bad token the reader's position stands on
        // the character that could not be read.
        pos_ = p;
        Token t;
        if (p == end_)
            return t;
        // Bad is the default from here on; each branch that recognises a token overwrites it, and
        // an early return leaves it standing.
        t.type = TokenType::Bad;

        if (*p == '/') {
            const char* q = p + 1;
            while (q < end_ && !is_delimiter(*q))
                ++q;
            // A lone "/" is no name; it falls through the tests below and ends as Bad.
            if (q > p + 1) {
                if (static_cast<size_t>(q - p - 1) > CPSValueTree::kMaxTokenBytes)
                    return t;
                t.type = TokenType::Name;
                t.name = std::string_view(p + 1, static_cast<size_t>(q - p - 1));
                t.after = q;
                return t;
            }
        }

        if (ReadNumber(p, t))
            return t;
        // The word is matched without looking at what follows it: "truex" gives true, and then "x"
        // is a bad token.
        if (Match(p, "true") || Match(p, "false")) {
            t.type = TokenType::Boolean;
            t.integer = *p == 't';
            t.after = p + (*p == 't' ? 4 : 5);
            return t;
        }
        if (*p == '(')
            return ReadString(p, t);
        // A single "<" matches nothing and is Bad. The depth test bounds the recursion: the
        // outermost list is depth 0, so at most kMaxDepth containers can be nested, and one more
        // stops the whole read.
        if (Match(p, "<<") || Match(p, "[")) {
            if (depth >= CPSValueTree::kMaxDepth)
                return t;
            t.type = *p == '[' ? TokenType::BeginArray : TokenType::BeginDictionary;
            t.after = p + (*p == '[' ? 1 : 2);
            return t;
        }
        if (Match(p, ">>")) {
            t.type = TokenType::EndDictionary;
            t.after = p + 2;
            return t;
        }
        if (*p == ']') {
            t.type = TokenType::EndArray;
            t.after = p + 1;
            return t;
        }
        if (Match(p, "null")) {
            t.type = TokenType::Null;
            t.after = p + 4;
            return t;
        }
        if (*p == '%') {
            // Comments carry nothing, so any length is skipped.
            const char* q = p + 1;
            while (q < end_ && *q != '\r' && *q != '\n')
                ++q;
            t.type = TokenType::Comment;
            t.after = q;
            return t;
        }
        return t;
    }

    // A real (signs, digits, point, digits) or an integer (signs, digits) at p.
    bool ReadNumber(const char* p, Token& t) const
    {
        const char* q = p;
        while (q < end_ && (*q == '+' || *q == '-'))
            ++q;
        size_t signs = static_cast<size_t>(q - p);
        const char* digits = q;
        while (q < end_ && is_digit(*q))
            ++q;
        // Signs alone are no number. A number must also start with a digit after its signs, so
        // ".5" is not taken.
        if (q == digits)
            return false;
        const char* integer_end = q;
        // The point belongs to the number only when a digit follows. "5." is read as the integer
        // 5, and the point left behind is then a bad token.
        if (q + 1 < end_ && *q == '.' && is_digit(q[1])) {
            q += 2;
            while (q < end_ && is_digit(*q))
                ++q;
        }
        // A number that is too long is refused here and matches none of the later tests either, so
        // it ends as Bad.
        if (static_cast<size_t>(q - p) > CPSValueTree::kMaxTokenBytes)
            return false;
        bool negative = signs == 1 && *p == '-';
        std::string_view number(digits, static_cast<size_t>(q - digits));
        if (q != integer_end) {
            t.type = TokenType::Real;
            // Several signs are rejected by the conversion, which leaves 0.
            t.real = signs > 1 ? 0.0f : real_value(number, negative);
        } else {
            t.type = TokenType::Integer;
            t.integer = signs > 1 ? 0 : integer_value(number, negative);
        }
        t.after = q;
        return true;
    }

    // "(" plain characters and escapes ")"; parentheses do not nest.
    Token& ReadString(const char* p, Token& t) const
    {
        std::string& s = t.string;
        const char* q = p + 1;
        while (q < end_ && *q != ')') {
            // Tested before each further character, so a string of exactly kMaxTokenBytes is still
            // accepted when its closing parenthesis comes next.
            if (s.size() >= CPSValueTree::kMaxTokenBytes)
                return t;  // Bad
            if (*q != '\\') {
                s += *q++;
                continue;
            }
            if (++q == end_)
                return t;  // unterminated: Bad
            char c = *q++;
            // An octal escape needs all three digits: "\101" gives 65, the letter A. With fewer,
            // the backslash is dropped and the digit itself is kept, so "\7" gives "7". Values
            // above 255 keep their low eight bits, so "\501" gives 65 too.
            if (is_octal(c) && end_ - q >= 2 && is_octal(q[0]) && is_octal(q[1])) {
                s += static_cast<char>(((c - '0') * 64 + (q[0] - '0') * 8 + (q[1] - '0')) & 0xFF);
                q += 2;
                continue;
            }
            switch (c) {
            case '\n':
            case '\r':
                break;  // a line continuation: only this one character is dropped
            case 'b':
                s += '\b';
                break;
            case 'f':
                s += '\f';
                break;
            case 'n':
                s += '\n';
                break;
            case 'r':
                s += '\r';
                break;
            case 't':
                s += '\t';
                break;
            default:
                s += c;
                break;
            }
        }
        if (q == end_)
            return t;  // unterminated: Bad
        // A byte 0 from an octal escape ends the stored text.
        s.resize(std::strlen(s.c_str()));
        t.type = TokenType::String;
        t.after = q + 1;
        return t;
    }

    const char* pos_;
    const char* end_;
    bool stopped_ = false;
};

void append_real(std::string& out, float value)
{
    // Infinity and NaN have no form the reader takes; the nearest finite value stands in.
    if (std::isnan(value))
        value = 0.0f;
    else if (std::isinf(value))
        value = value > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    // The longest result is a sign, 39 digits, the point and three decimals, 44 characters in all,
    // so the conversion always fits. Three decimals are all that is kept: 0.0004 is written as
    // "0.000".
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    out.append(buffer, result.ptr);
}

void append_string(std::string& out, const char* text)
{
    static constexpr char kOctal[] = "01234567";
    out += '(';
    for (const char* p = text; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        // Always three octal digits, as the reader takes no fewer: byte 10 becomes "\012" and byte
        // 233 becomes "\351".
        if (c < 32 || c > 127) {
            out += '\\';
            out += kOctal[c >> 6];
            out += kOctal[(c >> 3) & 7];
            out += kOctal[c & 7];
        } else {
            if (c == '(' || c == ')' || c == '\\')
                out += '\\';
            out += static_cast<char>(c);
        }
    }
    out += ')';
}

}  // namespace

// Returns the first entry with the key, or null when there is none or when the node is null or no
// dictionary. Keyless entries are passed over. `key` itself must not be null.
const PSValue* DictionaryEntry(const PSValue* dictionary, const char* key)
{
    if (!dictionary || dictionary->kind != kPSDictionary)
        return nullptr;
    for (const PSValue* v = dictionary->value.children; v; v = v->next)
        if (v->key && std::strcmp(v->key, key) == 0)
            return v;
    return nullptr;
}

CPSValueTree::CPSValueTree(const char* text)
{
    SetText(text);
}

// Wraps a list that stays the caller's: neither the destructor nor Clear frees it. The editing
// methods still work on those very nodes, and Remove frees the one it takes out.
CPSValueTree::CPSValueTree(PSValue* nodes) : root_(nodes), owns_(false) {}

CPSValueTree::~CPSValueTree()
{
    Clear();
}

// `pos` must point to zero-terminated text. It comes back behind the closing token that ended the
// list, at the text that could not be read, or at the end. The returned list is the caller's to
// free with FreeNodes.
PSValue* CPSValueTree::Parse(const char*& pos, PSContext context, int* count, bool* all_numeric)
{
    Reader reader(pos, pos + std::strlen(pos));
    PSValue* list = reader.ReadList(context, 0, count, all_numeric);
    pos = reader.position();
    return list;
}

void CPSValueTree::Assign(const CPSValueTree& other)
{
    if (&other == this)
        return;
    // Copied before clearing, since the other tree may be a wrapper around nodes this one owns.
    PSValue* copy = CopyNodes(other.root_);
    Clear();
    root_ = copy;
}

void CPSValueTree::SetText(const char* text)
{
    // The old nodes go before the text is read, so `text` must not be a string obtained from this
    // same tree. Null text leaves the tree empty.
    Clear();
    if (text)
        root_ = Parse(text, kPSDictionaryContext);
}

// Writes a list and, through recursion, everything below it. Line breaks follow entries only where
// the indent is above 0, so the top level and array elements run on one line. A dictionary A
// holding B = 1 comes out as "/A <<", then "  /B 1 " on its own line, then ">> ".
void CPSValueTree::Write(std::string& out, const PSValue* list, int indent)
{
    for (const PSValue* v = list; v; v = v->next) {
        out.append(static_cast<size_t>(indent), ' ');
        if (v->key && *v->key) {
            WriteKey(out, v->key);
            out += ' ';
        }
        switch (v->kind) {
        case kPSBoolean:
            out += v->value.boolean ? "true " : "false ";
            break;
        case kPSInteger:
            out += std::to_string(v->value.integer);
            out += ' ';
            break;
        case kPSLongInteger:
            out += std::to_string(v->value.longInteger);
            out += ' ';
            break;
        case kPSReal:
            append_real(out, v->value.real);
            out += ' ';
            break;
        case kPSString:
            append_string(out, v->value.string ? v->value.string : "");
            out += ' ';
            break;
        case kPSPair:
            out += "[ ";
            append_real(out, v->value.real);
            out += ' ';
            append_real(out, v->second);
            out += " ] ";
            break;
        case kPSArray:
            out += "[ ";
            Write(out, v->value.children, 0);
            out += "] ";
            break;
        case kPSDictionary:
            out += "<<\r\n";
            Write(out, v->value.children, indent + 2);
            out.append(static_cast<size_t>(indent), ' ');
            out += ">> ";
            break;
        default:
            out += "null ";
            break;
        }
        if (indent > 0)
            out += "\r\n";
    }
}

std::string CPSValueTree::ToString() const
{
    std::string out;
    Write(out, root_, 0);
    return out;
}

void CPSValueTree::WriteKey(std::string& out, const char* key)
{
    // A key that could not be read back as a name is written as a string instead, which the reader
    // accepts as a key: "a b" becomes "(a b)".
    bool plain = *key != '\0';
    for (const char* p = key; *p && plain; ++p)
        plain = !is_delimiter(*p) && *p != '\b';
    if (plain) {
        out += '/';
        out += key;
        return;
    }
    // An empty key is written "()" too: "/" alone would be no token.
    out += '(';
    for (const char* p = key; *p; ++p) {
        // The reader drops the backslash and keeps the character after it, so escaping the other
        // brackets does no harm to the key.
        if (std::strchr("<{[()]}>\\", *p))
            out += '\\';
        out += *p;
    }
    out += ')';
}

void CPSValueTree::FreeNodes(PSValue* list)
{
    while (list) {
        // The link is read before its node is deleted. Siblings are handled by this loop and
        // children by recursion through free_value, so stack use grows with depth and not with
        // list length.
        PSValue* next = list->next;
        free_value(list);
        delete[] list->key;
        delete list;
        list = next;
    }
}

// Deep copy that shares nothing with the source and keeps the order. A string node whose text is
// null gets an empty string in the copy.
PSValue* CPSValueTree::CopyNodes(const PSValue* list)
{
    PSValue* head = nullptr;
    PSValue** link = &head;
    for (const PSValue* v = list; v; v = v->next) {
        auto* copy = new PSValue{};
        copy->kind = kPSNull;
        *link = copy;
        link = &copy->next;
        if (v->key)
            copy->key = duplicate(v->key);
        if (v->kind == kPSString)
            copy->value.string = duplicate(v->value.string ? v->value.string : "");
        else if (is_container(v))
            copy->value.children = CopyNodes(v->value.children);
        else
            copy->value = v->value;
        // The kind is set last, so the node counts as null until its value is complete.
        copy->kind = v->kind;
        copy->second = v->second;
    }
    return head;
}

void CPSValueTree::Clear()
{
    if (owns_)
        FreeNodes(root_);
    root_ = nullptr;
    cursor_ = nullptr;
    // Whatever is put into the tree from now on belongs to it, even if it wrapped a caller's list
    // before.
    owns_ = true;
}

// Gives the link that heads the parent's children, or the top-level list for a null parent. Other
// kinds give null; that includes a pair, so the two numbers of "[1 2]" cannot be reached or set as
// elements.
PSValue** CPSValueTree::ListOf(PSValue* parent)
{
    if (!parent)
        return &root_;
    return is_container(parent) ? &parent->value.children : nullptr;
}

// With a negative index, finds the first node with the key; otherwise the node at that position,
// and only if its key matches as well. Array elements read from text have no key, so they are
// looked up with a null one. For a list A, B, C, finding B leaves cursor_ at A, and a failed
// search by key leaves it at C. A null cursor_ means the head of the list.
PSValue* CPSValueTree::Find(const char* key, PSValue* parent, int index)
{
    cursor_ = nullptr;
    PSValue** list = ListOf(parent);
    if (!list)
        return nullptr;
    PSValue* v = *list;
    if (index < 0) {
        for (; v; cursor_ = v, v = v->next)
            if (same_key(v->key, key))
                return v;
        return nullptr;
    }
    for (int i = 0; i < index && v; ++i) {
        cursor_ = v;
        v = v->next;
    }
    return v && same_key(v->key, key) ? v : nullptr;
}

PSValue* CPSValueTree::FindOrInsert(const char* key, PSValue* parent, int index)
{
    if (PSValue* found = Find(key, parent, index))
        return found;
    PSValue** list = ListOf(parent);
    if (!list)
        return nullptr;
    auto* node = new PSValue{};
    node->kind = kPSNull;
    if (key && !(parent && parent->kind == kPSArray))
        node->key = duplicate(key);
    // The new node goes where the search stopped: at the end after a search by key or a position
    // past the end, or before the node at that position when its key differs. Binding a reference
    // to the link makes the head of the list no special case.
    PSValue*& link = cursor_ ? cursor_->next : *list;
    node->next = link;
    link = node;
    cursor_ = nullptr;
    return node;
}

// Follows a path of keys separated by backslashes, one container per part. The last part must name
// a container too, so plain values are not found this way. An empty path gives null, and cursor_
// is not touched.
PSValue* CPSValueTree::FindPath(const char* path, PSValue* parent)
{
    PSValue** list = ListOf(parent);
    if (!list || !path)
        return nullptr;
    PSValue* found = nullptr;
    PSValue* nodes = *list;
    while (*path) {
        found = FindPathIn(nodes, path);
        if (!found)
            return nullptr;
        nodes = found->value.children;
    }
    return found;
}

PSValue* CPSValueTree::FindPathIn(PSValue* list, const char*& path)
{
    std::optional<std::string> name = SplitPath(path);
    if (!name)
        return nullptr;
    // An entry with the right key but a plain value is passed over, and the search goes on to a
    // later container of the same name.
    for (PSValue* v = list; v; v = v->next)
        if (v->key && is_container(v) && *name == v->key)
            return v;
    return nullptr;
}

// Takes the first part off the path and moves `path` past the separator: "A\B" returns "A" and
// leaves "B". Returns nothing once the path is used up.
std::optional<std::string> CPSValueTree::SplitPath(const char*& path)
{
    if (!path || !*path)
        return std::nullopt;
    const char* end = std::strchr(path, '\\');
    if (!end) {
        std::string name(path);
        path += name.size();
        return name;
    }
    std::string name(path, static_cast<size_t>(end - path));
    path = end + 1;
    return name;
}

// Like the other getters, returns 1 on success, and 0 when the entry is absent or of another kind,
// leaving the output argument as it was.
int CPSValueTree::GetBool(const char* key, int& flag, PSValue* parent, int index)
{
    PSValue* v = Find(key, parent, index);
    if (!v || v->kind != kPSBoolean)
        return 0;
    flag = v->value.boolean ? 1 : 0;
    return 1;
}

int CPSValueTree::GetInt(const char* key, int32_t& value, PSValue* parent, int index)
{
    PSValue* v = Find(key, parent, index);
    if (!v || v->kind != kPSInteger)
        return 0;
    value = v->value.integer;
    return 1;
}

int CPSValueTree::GetReal(const char* key, float& value, PSValue* parent, int index)
{
    PSValue* v = Find(key, parent, index);
    if (!v || (v->kind != kPSReal && v->kind != kPSInteger))
        return 0;
    // Integers are accepted as reals because text such as "2" is read as an integer. GetInt does
    // not convert the other way.
    value = v->kind == kPSReal ? v->value.real : static_cast<float>(v->value.integer);
    return 1;
}

int CPSValueTree::GetString(const char* key, const char*& text, PSValue* parent, int index)
{
    PSValue* v = Find(key, parent, index);
    if (!v || v->kind != kPSString)
        return 0;
    // The pointer is into the tree and holds only until this value is replaced or its node is
    // freed.
    text = v->value.string;
    return 1;
}

// Like the other setters, creates the entry if needed and returns 0 only when the parent can hold
// no children. An existing value of any kind is replaced, children included, while the node keeps
// its key and place.
int CPSValueTree::SetBool(const char* key, int flag, PSValue* parent, int index)
{
    PSValue* v = FindOrInsert(key, parent, index);
    if (!v)
        return 0;
    free_value(v);
    v->kind = kPSBoolean;
    v->value.boolean = flag ? 1 : 0;
    return 1;
}

int CPSValueTree::SetInt(const char* key, int32_t value, PSValue* parent, int index)
{
    PSValue* v = FindOrInsert(key, parent, index);
    if (!v)
        return 0;
    free_value(v);
    v->kind = kPSInteger;
    v->value.integer = value;
    return 1;
}

// The reader makes no node of this kind, and GetInt and GetReal do not accept it.
int CPSValueTree::SetLongInt(const char* key, int64_t value, PSValue* parent, int index)
{
    PSValue* v = FindOrInsert(key, parent, index);
    if (!v)
        return 0;
    free_value(v);
    v->kind = kPSLongInteger;
    v->value.longInteger = value;
    return 1;
}

int CPSValueTree::SetReal(const char* key, float value, PSValue* parent, int index)
{
    PSValue* v = FindOrInsert(key, parent, index);
    if (!v)
        return 0;
    free_value(v);
    v->kind = kPSReal;
    v->value.real = value;
    return 1;
}

int CPSValueTree::SetString(const char* key, const char* text, PSValue* parent, int index)
{
    PSValue* v = FindOrInsert(key, parent, index);
    if (!v)
        return 0;
    if (!text)
        text = "";
    // Setting the same text again changes nothing, so pointers handed out by GetString stay good.
    if (v->kind == kPSString && v->value.string && std::strcmp(v->value.string, text) == 0)
        return 1;
    // Copied before the old value is freed, as `text` may point into that value.
    char* copy = duplicate(text);
    free_value(v);
    v->kind = kPSString;
    v->value.string = copy;
    return 1;
}

// Appends without looking for the key, so a second entry of the same name can arise; lookups by
// key then find the earlier one. Keys are dropped in an array. A string starts out empty, not
// null.
PSValue* CPSValueTree::AddValue(const char* key, PSValue* parent, uint16_t kind)
{
    PSValue** list = ListOf(parent);
    if (!list)
        return nullptr;
    auto* node = new PSValue{};
    node->kind = kind;
    if (key && !(parent && parent->kind == kPSArray))
        node->key = duplicate(key);
    if (kind == kPSString)
        node->value.string = duplicate("");
    while (*list)
        list = &(*list)->next;
    *list = node;
    return node;
}

int CPSValueTree::AppendNodes(PSValue* parent, const PSValue* nodes)
{
    PSValue** list = ListOf(parent);
    if (!list)
        return 0;
    // The copy is finished before it is linked in, so a list can be appended to itself without the
    // loop running into its own new nodes.
    PSValue* copy = CopyNodes(nodes);
    while (*list)
        list = &(*list)->next;
    *list = copy;
    return 1;
}

int CPSValueTree::Remove(const char* key, PSValue* parent, int index)
{
    PSValue* v = Find(key, parent, index);
    if (!v)
        return 0;
    // Find succeeded, so the parent has a list and the dereference is sound.
    PSValue*& link = cursor_ ? cursor_->next : *ListOf(parent);
    link = v->next;
    // FreeNodes frees a whole list, so the node must be cut off from its successors first.
    v->next = nullptr;
    cursor_ = nullptr;
    FreeNodes(v);
    return 1;
}

PSValue* CPSValueTree::GetContainer(const char* name, uint16_t kind, PSValue* parent)
{
    if (kind != kPSArray && kind != kPSDictionary)
        return nullptr;
    PSValue* v = FindPath(name, parent);
    if (!v)
        return AddValue(name, parent, kind);
    if (v->kind != kind) {
        // FindPath returns only containers, so the children are live here. A container of the
        // other kind is emptied before it changes kind; one of the right kind is returned with its
        // contents.
        FreeNodes(v->value.children);
        v->value.children = nullptr;
        v->kind = kind;
    }
    return v;
}

PSValue* CPSValueTree::NewArray(const char* key, PSValue* parent)
{
    // Each call removes only the first match, so the loop clears every entry with the key,
    // whatever its kind, before the empty array is appended at the end.
    while (Remove(key, parent))
        ;
    return AddValue(key, parent, kPSArray);
}

}  // namespace vq::shell

/*
 * Moves registry keys between three forms: the registry itself, a RegText in memory and a
 * line-based text. parse_reg_text builds a RegText that import_reg_text can write to the registry,
 * and export_key fills one that format_reg_text can turn into text. The RegText is the only link
 * between the two halves, so syntax errors surface before a transaction is begun. Quoting and hex
 * lists each have a writer and a reader here, and a change to one side needs its match on the
 * other. Parsing, export and import all go through split_root, so they accept the same roots.
 */
#include "platform/tools/vqreg/reg_text.h"

#include "platform/ascii.h"
#include "platform/system_error.h"

#include <cstdio>

namespace vq::platform {

namespace {

// The parser wants this exact text on the first line that is neither blank nor a comment, and
// format_reg_text writes it; changing it makes text already exported unreadable.
constexpr std::string_view kHeader = "VQREG 1";

// Writes the form that unquote reads back. Bytes from 0x80 up pass through as they are, so UTF-8
// stays readable.
std::string quote(std::string_view bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    // The bytes are taken as unsigned because c >> 4 indexes the digit table; a negative char
    // would index before it.
    for (unsigned char c : bytes) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The escape has exactly two digits, so a digit that follows is not swallowed: byte
            // 0x01 and then '2' gives \x012, which reads back as the same two bytes.
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

// Reads a quoted text at the start of s; s is left after the closing quote.
bool unquote(std::string_view& s, std::string* out)
{
    // On failure s has not moved, but *out may already hold part of the text, so callers must drop
    // it.
    if (s.empty() || s.front() != '"')
        return false;
    out->clear();
    size_t i = 1;
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
            *out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape; this also keeps the next read
        // inside s.
        if (i >= s.size())
            return false;
        char e = s[i++];
        switch (e) {
        case '\\': *out += '\\'; break;
        case '"': *out += '"'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'x': {
            // Both digits must be present before either is read. For \x1b the result is 1 * 16 +
            // 11 = 27.
            if (i + 2 > s.size() || hex_digit_value(s[i]) < 0 || hex_digit_value(s[i + 1]) < 0)
                return false;
            *out += static_cast<char>(hex_digit_value(s[i]) * 16 + hex_digit_value(s[i + 1]));
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    // The loop also stops when the input runs out, which means the closing quote never came.
    if (i >= s.size())
        return false;
    s.remove_prefix(i + 1);
    return true;
}

// Reads two-digit bytes separated by commas, with blanks allowed around each byte. On failure *out
// keeps the bytes read so far.
bool parse_hex_bytes(std::string_view s, std::vector<uint8_t>* out)
{
    out->clear();
    // An empty list is valid: it is how a value of zero bytes is written, as in "Blob"=hex:.
    if (s.empty())
        return true;
    for (;;) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        // After a comma another byte is required, so "01," fails here, as does a single digit such
        // as "1".
        if (s.size() < 2 || hex_digit_value(s[0]) < 0 || hex_digit_value(s[1]) < 0)
            return false;
        out->push_back(static_cast<uint8_t>(hex_digit_value(s[0]) * 16 + hex_digit_value(s[1])));
        s.remove_prefix(2);
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        if (s.empty())
            return true;
        if (s.front() != ',')
            return false;
        s.remove_prefix(1);
    }
}

// A hex number of 1 to 8 digits making up the whole of s.
bool parse_hex_number(std::string_view s, uint32_t* value)
{
    // Eight hex digits fill 32 bits exactly, so this limit is what keeps the sum below from
    // overflowing.
    if (s.empty() || s.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : s) {
        int d = hex_digit_value(c);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

// Picks the form by its prefix, which is case-sensitive and must start right after the '='. On
// failure the value may be half filled; parse_reg_text then drops the whole result.
bool parse_data(std::string_view s, RegTextValue* value)
{
    if (s == "-") {
        value->remove = true;
        return true;
    }
    if (!s.empty() && s.front() == '"') {
        std::string text;
        // unquote leaves s after the closing quote, so anything still there, as in "a"b, is an
        // error.
        if (!unquote(s, &text) || !s.empty())
            return false;
        value->type = REG_SZ;
        value->data.assign(text.begin(), text.end());
        // The text form leaves out the terminating NUL; it is put back here, and format_value
        // takes it off again.
        value->data.push_back(0);
        return true;
    }
    if (s.substr(0, 6) == "dword:") {
        uint32_t v;
        if (!parse_hex_number(s.substr(6), &v))
            return false;
        value->type = REG_DWORD;
        // Lowest byte first, whatever the host's byte order: dword:1a gives 1a 00 00 00.
        value->data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                       static_cast<uint8_t>(v >> 24)};
        return true;
    }
    if (s.substr(0, 4) == "hex:") {
        value->type = REG_BINARY;
        return parse_hex_bytes(s.substr(4), &value->data);
    }
    if (s.substr(0, 4) == "hex(") {
        // For "hex(7):41,00" close is 5, so the type is the one character at 4 and the bytes begin
        // at 7. Empty parentheses fail in parse_hex_number.
        size_t close = s.find("):");
        if (close == std::string_view::npos || !parse_hex_number(s.substr(4, close - 4), &value->type))
            return false;
        return parse_hex_bytes(s.substr(close + 2), &value->data);
    }
    return false;
}

// Appends prefix and bytes to a line that already holds the name, and folds long lists in the way
// parse_reg_text joins them.
void append_hex(std::string& line, std::string_view prefix, const std::vector<uint8_t>& data)
{
    static const char hex[] = "0123456789abcdef";
    line += prefix;
    // The count starts after the name and prefix, so a long name makes the first line fold sooner.
    size_t column = line.size();
    for (size_t i = 0; i < data.size(); ++i) {
        line += hex[data[i] >> 4];
        line += hex[data[i] & 15];
        column += 2;
        if (i + 1 < data.size()) {
            line += ',';
            ++column;
            // Folding happens only after a comma, so no byte is split and the last line has no
            // trailing backslash. A continuation line starts at column 2 and grows by 3 a byte, so
            // it folds after 25 bytes, at column 77.
            if (column > 76) {
                line += "\\\n  ";
                column = 2;
            }
        }
    }
}

// Chooses the most readable form that loses nothing, and falls back to a hex list with the type
// number for the rest.
std::string format_value(const RegTextValue& v)
{
    std::string line = v.name.empty() ? std::string("@") : quote(v.name);
    line += '=';
    if (v.remove)
        return line + "-";
    const auto& d = v.data;
    // The quoted form implies exactly one NUL, at the end. A string without it, or with another
    // NUL inside, goes out as hex(1): so that its bytes survive.
    if (v.type == REG_SZ && !d.empty() && d.back() == 0) {
        std::string_view text(reinterpret_cast<const char*>(d.data()), d.size() - 1);
        if (text.find('\0') == std::string_view::npos)
            return line + quote(text);
    }
    // A REG_DWORD of any other length cannot be written as dword: and ends up as hex(4): below.
    if (v.type == REG_DWORD && d.size() == 4) {
        char number[16];
        // The top byte is widened to unsigned first, since shifting an int by 24 could reach its
        // sign bit. Bytes 1a 00 00 00 give 26, printed as dword:0000001a.
        uint32_t n = d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t{d[3]} << 24);
        std::snprintf(number, sizeof number, "dword:%08x", n);
        return line + number;
    }
    if (v.type == REG_BINARY) {
        append_hex(line, "hex:", d);
        return line;
    }
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", v.type);
    append_hex(line, prefix, d);
    return line;
}

}  // namespace

// Works in two layers: the inner loop gathers one logical line from one or more physical ones, the
// rest of the body parses it. The first error ends the parse and no partial result is returned.
std::optional<RegText> parse_reg_text(std::string_view text, std::string* error)
{
    RegText out;
    size_t line_number = 0;  // the last physical line read
    size_t first_line = 0;   // where the logical line being parsed began
    bool header = false;
    auto fail = [&](const char* what) {
        if (error)
            *error = "line " + std::to_string(first_line) + ": " + what;
        return std::nullopt;
    };
    while (!text.empty()) {
        // One logical line: a trailing '\' joins the next one (hex lists).
        std::string line;
        first_line = line_number + 1;
        for (;;) {
            size_t nl = text.find('\n');
            std::string_view part = nl == std::string_view::npos ? text : text.substr(0, nl);
            text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
            ++line_number;
            if (!part.empty() && part.back() == '\r')
                part.remove_suffix(1);
            // Only continuation lines lose their indent. A key, value or comment must start in the
            // first column.
            if (!line.empty())
                while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
                    part.remove_prefix(1);
            line += part;
            // Only a line containing "=hex" is joined, so a backslash ending a key, comment or
            // other value stays as it is. One at the very end of the text is not removed either,
            // and parse_hex_bytes then rejects it.
            if (line.empty() || line.back() != '\\' || line.front() == '[' || line.front() == ';' || text.empty() ||
                line.find("=hex") == std::string::npos)
                break;
            line.pop_back();
        }
        std::string_view l = line;
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t'))
            l.remove_suffix(1);
        if (l.empty() || l.front() == ';')
            continue;
        if (!header) {
            if (l != kHeader)
                return fail("the text does not begin with \"VQREG 1\"");
            header = true;
            continue;
        }
        if (l.front() == '[') {
            // The least length of 3 means the path has at least one character, so path.front()
            // below is valid.
            if (l.back() != ']' || l.size() < 3)
                return fail("a key line must be [path]");
            RegTextKey key;
            std::string_view path = l.substr(1, l.size() - 2);
            if (path.front() == '-') {
                key.remove = true;
                path.remove_prefix(1);
            }
            RegKey root;
            std::string_view rest;
            // Only the check matters here; root and rest are dropped. The path is kept as written,
            // short root names included, and split again on import.
            if (!split_root(path, &root, &rest))
                return fail("a key path must begin with HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or HKEY_CLASSES_ROOT");
            key.path = std::string(path);
            out.keys.push_back(std::move(key));
            continue;
        }
        if (out.keys.empty())
            return fail("a value before the first key");
        // Import deletes such a key and goes on to the next without looking at its values, so they
        // would be lost silently.
        if (out.keys.back().remove)
            return fail("a value under a key that is removed");
        RegTextValue value;
        std::string_view rest = l;
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (!unquote(rest, &value.name)) {
            return fail("a value line must be \"name\"=data or @=data");
        } else if (value.name.empty()) {
            // The default value has one spelling only, the one format_value writes.
            return fail("the default value is written @");
        }
        if (rest.empty() || rest.front() != '=')
            return fail("'=' expected after the value's name");
        rest.remove_prefix(1);
        if (!parse_data(rest, &value))
            return fail("the data must be \"text\", dword:, hex:, hex(type): or -");
        out.keys.back().values.push_back(std::move(value));
    }
    if (!header) {
        first_line = 0;
        return fail("the text is empty");
    }
    return out;
}

// Puts a blank line before each key, which the parser skips. Paths are written unescaped, as the
// parser reads them.
std::string format_reg_text(const RegText& text)
{
    std::string out = std::string(kHeader) + "\n";
    for (const auto& key : text.keys) {
        out += "\n[";
        if (key.remove)
            out += '-';
        out += key.path;
        out += "]\n";
        for (const auto& value : key.values) {
            out += format_value(value);
            out += '\n';
        }
    }
    return out;
}

// On success *sub_key points into full_path and must not outlive it. "HKCU" alone and "HKCU\" both
// give an empty sub-key, meaning the root itself. On failure neither output is written.
bool split_root(std::string_view full_path, RegKey* root, std::string_view* sub_key)
{
    size_t cut = full_path.find('\\');
    std::string_view first = full_path.substr(0, cut);
    if (equal_no_case(first, "HKEY_LOCAL_MACHINE") || equal_no_case(first, "HKLM"))
        *root = HKEY_LOCAL_MACHINE;
    else if (equal_no_case(first, "HKEY_CURRENT_USER") || equal_no_case(first, "HKCU"))
        *root = HKEY_CURRENT_USER;
    else if (equal_no_case(first, "HKEY_CLASSES_ROOT") || equal_no_case(first, "HKCR"))
        *root = HKEY_CLASSES_ROOT;
    else
        return false;
    *sub_key = cut == std::string_view::npos ? std::string_view() : full_path.substr(cut + 1);
    return true;
}

// Gives the long name, so a key asked for as HKCU\App is exported under HKEY_CURRENT_USER\App. The
// last branch relies on the root being one of the three that split_root returns.
std::string_view root_name(RegKey root)
{
    if (root == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    return root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

namespace {

// A sub-key path as the store spells it: each part as its key was first written.
uint32_t stored_spelling(RegKey root, std::string_view sub_key, std::string* out)
{
    // Walks down from the root, listing each parent's sub-keys to find the next part without
    // regard to case. An empty path gives an empty result.
    out->clear();
    std::string parent;
    while (!sub_key.empty()) {
        size_t cut = sub_key.find('\\');
        std::string_view part = sub_key.substr(0, cut);
        sub_key.remove_prefix(cut == std::string_view::npos ? sub_key.size() : cut + 1);
        RegKey key;
        if (uint32_t r = reg_open_key(root, parent, KEY_READ, &key); r != ERROR_SUCCESS)
            return r;
        std::string name;
        uint32_t r = ERROR_SUCCESS;
        // A match leaves the loop with r still ERROR_SUCCESS; running out of names leaves
        // ERROR_NO_MORE_ITEMS, which is turned into "not found" below.
        for (uint32_t i = 0; (r = reg_enum_key(key, i, &name)) == ERROR_SUCCESS; ++i)
            if (equal_no_case(name, part))
                break;
        reg_close_key(key);
        if (r != ERROR_SUCCESS)
            return r == ERROR_NO_MORE_ITEMS ? ERROR_FILE_NOT_FOUND : r;
        // Appends the name as enumerated, not as given, so the next level is opened by its stored
        // spelling.
        parent += (parent.empty() ? "" : "\\") + name;
    }
    *out = parent;
    return ERROR_SUCCESS;
}

}  // namespace

// On an error *out may hold the keys read before it, so use it only after ERROR_SUCCESS.
uint32_t export_key(std::string_view full_path, RegText* out)
{
    RegKey root;
    std::string_view given;
    if (!split_root(full_path, &root, &given))
        return ERROR_BAD_PATHNAME;
    while (!given.empty() && given.back() == '\\')
        given.remove_suffix(1);
    out->keys.clear();
    RegKey probe;
    // Opens the key itself before the walk through its parents, so that a failure to open it is
    // reported first.
    if (uint32_t r = reg_open_key(root, given, KEY_READ, &probe); r != ERROR_SUCCESS)
        return r;
    reg_close_key(probe);
    std::string sub_key;
    if (uint32_t r = stored_spelling(root, given, &sub_key); r != ERROR_SUCCESS)
        return r;
    // Depth first without recursion, so that no tree is too deep to export.
    struct Pending {
        std::string sub_key;
    };
    std::vector<Pending> stack{{sub_key}};
    while (!stack.empty()) {
        std::string path = std::move(stack.back().sub_key);
        stack.pop_back();
        RegKey key;
        if (uint32_t r = reg_open_key(root, path, KEY_READ, &key); r != ERROR_SUCCESS)
            return r;
        RegTextKey entry;
        // A root on its own gets no trailing backslash.
        entry.path = std::string(root_name(root)) + (path.empty() ? "" : "\\" + path);
        uint32_t r = ERROR_SUCCESS;
        for (uint32_t i = 0;; ++i) {
            RegTextValue value;
            r = reg_enum_value(key, i, &value.name, &value.type, &value.data);
            if (r != ERROR_SUCCESS)
                break;
            entry.values.push_back(std::move(value));
        }
        std::vector<std::string> children;
        // Sub-keys are listed only if the values ended normally; otherwise r keeps the error for
        // the check after the key is closed.
        if (r == ERROR_NO_MORE_ITEMS) {
            for (uint32_t i = 0;; ++i) {
                std::string name;
                r = reg_enum_key(key, i, &name);
                if (r != ERROR_SUCCESS)
                    break;
                children.push_back(path.empty() ? name : path + "\\" + name);
            }
        }
        reg_close_key(key);
        if (r != ERROR_NO_MORE_ITEMS)
            return r;
        out->keys.push_back(std::move(entry));
        // Pushed in reverse because the stack hands back the last one first: for children A and B,
        // A and its whole tree come out before B.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back({std::move(*it)});
    }
    return ERROR_SUCCESS;
}

// Applies keys in the order of the text, so a removed key that is listed again afterwards starts
// out empty.
uint32_t import_reg_text(const RegText& text, std::string* error)
{
    auto fail = [error](uint32_t code, const std::string& where) {
        if (error)
            *error = where + ": " + system_message(code).value_or("error " + std::to_string(code));
        return code;
    };
    // Every error path returns before commit(). New calls that change the registry must go through
    // a key opened with this transaction, or they fall outside it.
    RegTransaction transaction;
    if (uint32_t r = transaction.begin(); r != ERROR_SUCCESS)
        return fail(r, "the registry");
    for (const auto& key : text.keys) {
        RegKey root;
        std::string_view sub_key;
        if (!split_root(key.path, &root, &sub_key))
            return fail(ERROR_BAD_PATHNAME, key.path);
        if (key.remove) {
            RegKey base;
            // The root is opened within the transaction so that the delete below it belongs to the
            // transaction too.
            uint32_t r = reg_open_key_transacted(root, "", KEY_ALL_ACCESS, &base, transaction);
            if (r == ERROR_SUCCESS) {
                r = reg_delete_tree(base, sub_key);
                reg_close_key(base);
            }
            // A key that is already gone is what the text asks for, so the same text can be
            // imported twice.
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
                return fail(r, key.path);
            continue;
        }
        RegKey k;
        if (uint32_t r = reg_create_key_transacted(root, sub_key, KEY_ALL_ACCESS, &k, transaction); r != ERROR_SUCCESS)
            return fail(r, key.path);
        for (const auto& value : key.values) {
            uint32_t r = value.remove ? reg_delete_value(k, value.name)
                                      : reg_set_value(k, value.name, value.type, value.data.data(),
                                                      static_cast<uint32_t>(value.data.size()));
            // A missing value is forgiven only when it was to be removed; from a set, the same
            // code is a real failure.
            if (r != ERROR_SUCCESS && !(value.remove && r == ERROR_FILE_NOT_FOUND)) {
                reg_close_key(k);
                return fail(r, key.path + " value " + (value.name.empty() ? "@" : "\"" + value.name + "\""));
            }
        }
        reg_close_key(k);
    }
    if (uint32_t r = transaction.commit(); r != ERROR_SUCCESS)
        return fail(r, "the registry");
    return ERROR_SUCCESS;
}

}  // namespace vq::platform

// vqreg: the registry store from the command line.
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tools/vqreg/reg_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace vq::platform;

namespace {

// Turns one command line into calls on the registry store and gives back an exit status: 0 when
// done, 1 when something failed, 2 when the command line can't be used. main first opens another
// store if --file leads the line, then picks the command; every command but import has its words
// parsed into one Options. A query of a whole key, export and import go through a RegText tree,
// while add, delete and a query of one value split the key into root and sub-key and work on an
// open RegKey. Such a key is closed on each way out, before any failure is reported.
const char kUsage[] =
    "usage: vqreg [--file REGISTRY] COMMAND ...\n"
    "  query  KEY [-v NAME | -ve] [-s]         show values (and with -s the whole tree)\n"
    "  add    KEY [-v NAME | -ve] [-t TYPE] [-d DATA] [-se C]\n"
    "                                          create the key, or set a value (TYPE REG_SZ,\n"
    "                                          REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_BINARY,\n"
    "                                          REG_NONE; REG_MULTI_SZ parts separated by \\0 or C)\n"
    "  delete KEY [-v NAME | -ve]              delete the key's tree, or one value\n"
    "  export KEY [FILE]                       write the key's tree as text (to FILE or stdout)\n"
    "  import [FILE]                           apply such text (from FILE or stdin), all or nothing\n"
    "KEY is HKEY_LOCAL_MACHINE\\..., HKEY_CURRENT_USER\\... or HKEY_CLASSES_ROOT\\... (HKLM, HKCU,\n"
    "HKCR; HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes). The registry is\n"
    "$VQ_REGISTRY, by default <data root>/registry.db.\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// Prints the message for the code, or "error N" where the system has none, then the store's own
// failure text if there is any. It returns 1 so that a command can end with "return fail(...)".
int fail(const std::string& what, uint32_t code)
{
    std::string text = system_message(code).value_or("error " + std::to_string(code));
    std::fprintf(stderr, "vqreg: %s: %s\n", what.c_str(), text.c_str());
    if (std::string store = registry_failure_text(); !store.empty())
        std::fprintf(stderr, "vqreg: %s\n", store.c_str());
    return 1;
}

// An empty value with has_value set means the key's default value; has_value clear means the
// command is about the key itself. rest holds the words after the key that are no options, and
// main or the command decides how many are allowed.
struct Options {
    std::string key;
    bool has_value = false;
    std::string value;
    bool recursive = false;
    std::string type = "REG_SZ";
    bool has_data = false;
    std::string data;
    char separator = 0;
    bool has_separator = false;
    std::vector<std::string> rest;
};

// The first word is taken as the key whatever it looks like. Later options override earlier ones,
// so "-v a -ve" ends at the default value.
bool parse_options(const std::vector<std::string>& args, Options* o)
{
    if (args.empty())
        return false;
    o->key = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves the loop's own index, so the word taken is not looked at again as an option: "-d
        // -5" gives the data "-5".
        auto next = [&](std::string* out) {
            if (i + 1 >= args.size())
                return false;
            *out = args[++i];
            return true;
        };
        if (a == "-v") {
            // An empty name would be indistinguishable from -ve, so it is refused.
            if (!next(&o->value) || o->value.empty())
                return false;
            o->has_value = true;
        } else if (a == "-ve") {
            o->has_value = true;
            o->value.clear();
        } else if (a == "-s") {
            o->recursive = true;
        } else if (a == "-t") {
            if (!next(&o->type))
                return false;
        } else if (a == "-d") {
            if (!next(&o->data))
                return false;
            o->has_data = true;
        } else if (a == "-se") {
            std::string s;
            // One byte exactly, so a character of several bytes in UTF-8 is refused.
            if (!next(&s) || s.size() != 1)
                return false;
            o->separator = s[0];
            // A lone "-" is let through to rest, where export reads it as standard output.
            o->has_separator = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return false;
        } else {
            o->rest.push_back(a);
        }
    }
    return true;
}

std::string type_name(uint32_t type)
{
    switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    default: return "REG_TYPE_" + std::to_string(type);
    }
}

// Data that does not fit its type falls through to the hex dump at the end: a REG_SZ holding 41 42
// without a closing zero shows as 4142, as does a REG_DWORD that is not four bytes long.
std::string show_data(uint32_t type, const std::vector<uint8_t>& d)
{
    std::string text(d.begin(), d.end());
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && !text.empty() && text.back() == '\0') {
        text.pop_back();
        return text;
    }
    if (type == REG_MULTI_SZ) {
        // The zeros ending the last part and the list are dropped, and those between parts become
        // a visible \0: the bytes 61 00 62 00 00 show as a\0b.
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        std::string out;
        for (char c : text)
            out += c == '\0' ? std::string("\\0") : std::string(1, c);
        return out;
    }
    if (type == REG_DWORD && d.size() == 4) {
        char number[16];
        // Lowest byte first: 78 56 34 12 shows as 0x12345678. The top byte is made unsigned before
        // the shift, since from 0x80 up it would overflow an int.
        std::snprintf(number, sizeof number, "0x%x", d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t{d[3]} << 24));
        return number;
    }
    std::string out;
    char hex[4];
    for (uint8_t b : d) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
    }
    return out;
}

void show_value(const std::string& name, uint32_t type, const std::vector<uint8_t>& data)
{
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : name.c_str(), type_name(type).c_str(),
                show_data(type, data).c_str());
}

// With a value named, only that value is read and -s has no effect. Otherwise the whole tree is
// read even without -s, and the depth of each path decides what is printed.
int query(const Options& o)
{
    if (o.has_value) {
        RegKey root;
        std::string_view sub_key;
        if (!split_root(o.key, &root, &sub_key))
            return fail(o.key, ERROR_BAD_PATHNAME);
        RegKey key;
        if (uint32_t r = reg_open_key(root, sub_key, KEY_READ, &key); r != ERROR_SUCCESS)
            return fail(o.key, r);
        uint32_t type = 0;
        std::vector<uint8_t> data;
        uint32_t r = reg_query_value(key, o.value, &type, &data);
        reg_close_key(key);
        if (r != ERROR_SUCCESS)
            return fail(o.key + " " + (o.value.empty() ? "(Default)" : o.value), r);
        std::printf("%s\n", o.key.c_str());
        show_value(o.value, type, data);
        return 0;
    }
    RegText tree;
    if (uint32_t r = export_key(o.key, &tree); r != ERROR_SUCCESS)
        return fail(o.key, r);
    // The first key in the list is taken as the one asked for, so the list must not be empty.
    // Depth is the number of backslashes: for HKEY_LOCAL_MACHINE\SOFTWARE it is 1, a path with 2
    // is listed by name, and one with 3 is skipped unless -s is given.
    size_t depth = std::count(tree.keys.front().path.begin(), tree.keys.front().path.end(), '\\');
    bool first = true;
    for (const auto& key : tree.keys) {
        size_t d = std::count(key.path.begin(), key.path.end(), '\\');
        if (!o.recursive && d > depth + 1)
            continue;
        if (!first)
            std::printf("\n");
        first = false;
        std::printf("%s\n", key.path.c_str());
        if (!o.recursive && d == depth + 1)
            continue;  // a sub-key: listed by name only
        for (const auto& v : key.values)
            show_value(v.name, v.type, v.data);
    }
    return 0;
}

// Base 0 lets the prefix choose: "10" is 10, "0x10" is 16 and "010" is 8. On failure *value is
// left as it was.
bool parse_number(const std::string& s, uint32_t* value)
{
    if (s.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // strtoull accepts a minus sign and negates in unsigned arithmetic, so a leading one is
    // refused by itself; the largest number taken is 0xFFFFFFFF.
    if (errno != 0 || *end != '\0' || s[0] == '-' || v > 0xFFFFFFFFull)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Without -v or -ve only the key is created, and -t and -d go unused. The type and data are looked
// at after the key has been created.
int add(const Options& o)
{
    RegKey root;
    std::string_view sub_key;
    if (!split_root(o.key, &root, &sub_key))
        return fail(o.key, ERROR_BAD_PATHNAME);
    RegKey key;
    if (uint32_t r = reg_create_key(root, sub_key, KEY_WRITE, &key); r != ERROR_SUCCESS)
        return fail(o.key, r);
    uint32_t result = ERROR_SUCCESS;
    if (o.has_value) {
        std::vector<uint8_t> data;
        uint32_t type;
        if (o.type == "REG_SZ" || o.type == "REG_EXPAND_SZ") {
            type = o.type == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
            data.assign(o.data.begin(), o.data.end());
            // The closing zero is part of the stored data, so an empty string is one byte long;
            // show_data takes it off again.
            data.push_back(0);
        } else if (o.type == "REG_MULTI_SZ") {
            type = REG_MULTI_SZ;
            std::string s = o.data;
            for (size_t i = 0; i < s.size(); ++i) {
                // With -se only that character separates, and a typed \0 stays as text. Without it
                // the two characters \0 become one zero byte, and the extra step below skips the
                // '0'.
                if (o.has_separator ? s[i] == o.separator : (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '0')) {
                    data.push_back(0);
                    if (!o.has_separator)
                        ++i;
                } else {
                    data.push_back(static_cast<uint8_t>(s[i]));
                }
            }
            // The last part gets its own zero, then the list gets one: a\0b is stored as 61 00 62
            // 00 00. Empty data is an empty list, a single zero.
            if (!s.empty())
                data.push_back(0);
            data.push_back(0);
        } else if (o.type == "REG_DWORD") {
            type = REG_DWORD;
            uint32_t v = 0;
            // No -d at all stores 0, while an empty -d is refused by parse_number.
            if (o.has_data && !parse_number(o.data, &v)) {
                reg_close_key(key);
                std::fprintf(stderr, "vqreg: \"%s\" is not a 32-bit number\n", o.data.c_str());
                return 1;
            }
            data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
        } else if (o.type == "REG_BINARY" || o.type == "REG_NONE") {
            type = o.type == "REG_BINARY" ? REG_BINARY : REG_NONE;
            std::string hex = o.data;
            bool ok = hex.size() % 2 == 0;
            for (size_t i = 0; ok && i < hex.size(); i += 2) {
                char pair[3] = {hex[i], hex[i + 1], 0};
                char* end = nullptr;
                long b = std::strtol(pair, &end, 16);
                // strtol would skip a leading space or accept a sign, so the first character is
                // checked to be a hex digit; the end pointer catches a bad second one.
                ok = end == pair + 2 && std::isxdigit(static_cast<unsigned char>(pair[0]));
                data.push_back(static_cast<uint8_t>(b));
            }
            if (!ok) {
                reg_close_key(key);
                std::fprintf(stderr, "vqreg: \"%s\" is not a list of hex bytes\n", hex.c_str());
                return 1;
            }
        } else {
            reg_close_key(key);
            std::fprintf(stderr, "vqreg: unknown type %s\n", o.type.c_str());
            return 2;
        }
        result = reg_set_value(key, o.value, type, data.data(), static_cast<uint32_t>(data.size()));
    }
    reg_close_key(key);
    if (result != ERROR_SUCCESS)
        return fail(o.key, result);
    return 0;
}

int delete_command(const Options& o)
{
    RegKey root;
    std::string_view sub_key;
    if (!split_root(o.key, &root, &sub_key))
        return fail(o.key, ERROR_BAD_PATHNAME);
    if (!o.has_value) {
        // Stops a bare root from reaching reg_delete_tree, which would be asked to delete
        // everything below it.
        if (sub_key.empty()) {
            std::fprintf(stderr, "vqreg: a root cannot be deleted\n");
            return 1;
        }
        if (uint32_t r = reg_delete_tree(root, sub_key); r != ERROR_SUCCESS)
            return fail(o.key, r);
        return 0;
    }
    RegKey key;
    if (uint32_t r = reg_open_key(root, sub_key, KEY_SET_VALUE, &key); r != ERROR_SUCCESS)
        return fail(o.key, r);
    uint32_t r = reg_delete_value(key, o.value);
    reg_close_key(key);
    if (r != ERROR_SUCCESS)
        return fail(o.key + " " + (o.value.empty() ? "(Default)" : o.value), r);
    return 0;
}

int export_command(const Options& o)
{
    if (o.rest.size() > 1)
        return usage();
    RegText tree;
    if (uint32_t r = export_key(o.key, &tree); r != ERROR_SUCCESS)
        return fail(o.key, r);
    std::string text = format_reg_text(tree);
    if (o.rest.empty() || o.rest[0] == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Output may still sit in the buffer, so the flush is what brings a failed write into the
        // exit status.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Opened only once the export has succeeded, so a key that can't be read leaves an existing
    // file untouched.
    std::ofstream out(o.rest[0], std::ios::binary | std::ios::trunc);
    out << text;
    // Closing writes out what is buffered and marks the stream on failure, so the one test below
    // covers opening, writing and closing.
    out.close();
    if (!out) {
        std::fprintf(stderr, "vqreg: cannot write %s\n", o.rest[0].c_str());
        return 1;
    }
    return 0;
}

// Takes the raw words, as import has no key. The text is read and parsed in full before the store
// is touched, so a read or syntax error changes nothing.
int import_command(const std::vector<std::string>& args)
{
    if (args.size() > 1)
        return usage();
    std::string text;
    std::string source = args.empty() ? "-" : args[0];
    if (source == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::error_code ec;
        // On Linux a folder can be opened for reading and fails only at the first read, so it is
        // caught here. With ec a path that can't be examined doesn't throw, and is left to the
        // open below.
        if (std::filesystem::is_directory(source, ec)) {
            std::fprintf(stderr, "vqreg: cannot read %s: it is a folder, not a file\n", source.c_str());
            return 1;
        }
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "vqreg: cannot read %s\n", source.c_str());
            return 1;
        }
        try {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            // The iterators read the buffer directly, and an exception from there leaves the
            // stream's state unset. Marking it bad keeps a text cut short from being parsed as if
            // whole.
            in.setstate(std::ios::badbit);
        }
        if (in.bad()) {
            std::fprintf(stderr, "vqreg: cannot read %s to its end\n", source.c_str());
            return 1;
        }
    }
    std::string error;
    auto parsed = parse_reg_text(text, &error);
    if (!parsed) {
        std::fprintf(stderr, "vqreg: %s: %s\n", source == "-" ? "standard input" : source.c_str(), error.c_str());
        return 1;
    }
    if (uint32_t r = import_reg_text(*parsed, &error); r != ERROR_SUCCESS) {
        std::fprintf(stderr, "vqreg: nothing was imported: %s\n", error.c_str());
        if (std::string store = registry_failure_text(); !store.empty())
            std::fprintf(stderr, "vqreg: %s\n", store.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Recognised only as the first word, and the store must be open before any command runs.
    if (args.size() >= 2 && args[0] == "--file") {
        std::string error;
        if (uint32_t r = registry_open_store(args[1], &error); r != ERROR_SUCCESS) {
            std::fprintf(stderr, "vqreg: %s\n", error.empty() ? system_message(r).value_or("").c_str() : error.c_str());
            return 1;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        return usage();
    std::string command = args[0];
    args.erase(args.begin());
    // Handled before parse_options, which insists on a key and would take the file name for one.
    if (command == "import")
        return import_command(args);
    Options o;
    if (!parse_options(args, &o))
        return usage();
    if (command == "query" && o.rest.empty())
        return query(o);
    if (command == "add" && o.rest.empty())
        return add(o);
    if (command == "delete" && o.rest.empty())
        return delete_command(o);
    // export alone may have words left over, its output file, and it counts them itself; naming a
    // value ends in the usage text.
    if (command == "export" && !o.has_value)
        return export_command(o);
    return usage();
}

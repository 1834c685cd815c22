#include "platform/format_message.h"

#include <cstdio>
#include <vector>

namespace vq::platform {

namespace {

// The printf conversion for one number from the text between the "!"s; false when it
// is no such form. Length modifiers are dropped: the number is always passed as long long.
bool number_format(std::string_view spec, std::string& out)
{
    out = "%";
    size_t i = 0;
    while (i < spec.size() && std::string_view("-+ #0").find(spec[i]) != std::string_view::npos)
        out += spec[i++];
    int digits = 0;
    while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9' && digits < 2) {
        out += spec[i++];
        ++digits;
    }
    if (i < spec.size() && spec[i] == '.') {
        out += spec[i++];
        digits = 0;
        while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9' && digits < 2) {
            out += spec[i++];
            ++digits;
        }
    }
    while (i < spec.size() && (spec[i] == 'l' || spec[i] == 'h'))
        ++i;
    if (spec.substr(i, 3) == "I64")
        i += 3;
    if (i + 1 != spec.size() || std::string_view("diouxX").find(spec[i]) == std::string_view::npos)
        return false;
    out += "ll";
    out += spec[i];
    return true;
}

}  // namespace

std::string format_message(std::string_view format, std::initializer_list<MessageArg> args)
{
    std::vector<MessageArg> list(args);
    std::string out;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            ++i;
            continue;
        }
        char next = format[i + 1];
        if (next == '0')
            break;
        if (next < '1' || next > '9') {
            switch (next) {
            case 'n':
                out += "\r\n";
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                out += next;
                break;
            }
            i += 2;
            continue;
        }
        size_t end = i + 2;
        unsigned number = static_cast<unsigned>(next - '0');
        if (end < format.size() && format[end] >= '0' && format[end] <= '9')
            number = number * 10 + static_cast<unsigned>(format[end++] - '0');
        std::string_view spec = "d";
        if (end < format.size() && format[end] == '!') {
            size_t close = format.find('!', end + 1);
            if (close != std::string_view::npos) {
                spec = format.substr(end + 1, close - end - 1);
                end = close + 1;
            }
        }
        if (number > list.size()) {
            out += format.substr(i, end - i);
            i = end;
            continue;
        }
        const MessageArg& arg = list[number - 1];
        if (const auto* text = std::get_if<std::string_view>(&arg)) {
            out += *text;
        } else {
            std::string printf_format;
            if (!number_format(spec, printf_format)) {
                out += format.substr(i, end - i);
            } else {
                char buffer[128];
                long long value = std::get<int64_t>(arg);
                int n = std::snprintf(buffer, sizeof buffer, printf_format.c_str(), value);
                if (n > 0)
                    out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n)
                                                                              : sizeof buffer - 1);
            }
        }
        i = end;
    }
    return out;
}

}  // namespace vq::platform

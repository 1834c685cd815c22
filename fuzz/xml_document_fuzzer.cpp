// Any bytes parsed as an XML document, walked, edited at paths and keys the input gives,
// and written: never a crash, and every document written in its declared encoding reads
// back.
//
// Input: the document text up to the first NUL, then commands separated by NULs: one
// operation byte, then a path, then after a 0x01 byte the key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/remote/xml_parser.h"

using namespace vq::platform;
using namespace vq::shell;

namespace {

void walk(const CAXMLNode& node, int depth)
{
    if (depth > 64)
        return;
    for (const CAXMLNode& child : node.GetChildren()) {
        child.GetText();
        child.GetAttributes();
        try {
            child.GetValue();
        } catch (const ComError&) {
        }
        walk(child, depth + 1);
    }
}

ComVariant value_for(uint8_t op, std::string_view text)
{
    switch (op % 5) {
    case 0: return ComVariant::from_i4(static_cast<int32_t>(text.size()) - 3);
    case 1: return ComVariant::from_r4(static_cast<float>(text.size()) / 7.0f);
    case 2: return ComVariant::from_bool(text.size() % 2);
    case 3: return ComVariant::from_date(40000.0 + static_cast<double>(text.size()) / 3.0);
    default: return ComVariant::from_text(text);
    }
}

void command(CAXMLParser& parser, std::string_view input)
{
    if (input.empty())
        return;
    auto op = static_cast<uint8_t>(input[0]);
    input.remove_prefix(1);
    size_t split = input.find('\x01');
    CBStr path(std::string(input.substr(0, split)).c_str());
    CBStr key(split == std::string_view::npos ? "" : std::string(input.substr(split + 1)).c_str());
    try {
        switch ((op >> 4) % 5) {
        case 0: parser.GetValue(path, key); break;
        case 1: parser.SetValue(path, key, value_for(op, input)); break;
        case 2: parser.RemoveNode(path, key); break;
        case 3: {
            CAXMLNode node;
            if (parser.GetNode(path, key, node, op & 1))
                node.SetEntry(key, path, value_for(op, input));
            break;
        }
        default: parser.GetXml(); break;
        }
    } catch (const ComError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t end = input.find('\0');
    std::string text(input.substr(0, end));
    CAXMLParser parser;
    if (!parser.ParseText(text.c_str()))
        return 0;
    walk(parser.GetRoot(), 0);
    while (end != std::string_view::npos) {
        input.remove_prefix(end + 1);
        end = input.find('\0');
        command(parser, input.substr(0, end));
    }
    parser.GetXml();

    XmlNodeRef root = parser.GetRoot().GetDOMNode();
    if (std::optional<std::string> bytes = xml_file_bytes(*root.dom)) {
        XmlDom again;
        XmlParseError error;
        if (!parse_xml_bytes(again, *bytes, error) && error.code != kXmlErrorTooDeep)
            __builtin_trap();
    }
    return 0;
}

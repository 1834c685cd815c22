// An XML document whose classes fail the way they do when memory runs out: the operation
// named raises its COM error, everything else works as usual.
#pragma once

#include "shell/remote/xml_parser.h"

namespace vq::shell::test {

class FailingXmlParser : public CAXMLParser {
public:
    enum Stage { Parse, Root, Text };

    FailingXmlParser(Stage stage, platform::HRESULT hr) : stage_(stage), hr_(hr) {}

    int ParseText(const char* text) override
    {
        if (stage_ == Parse)
            raise_com_error(hr_);
        return CAXMLParser::ParseText(text);
    }
    CAXMLNode& GetRoot() override
    {
        if (stage_ == Root)
            raise_com_error(hr_);
        return CAXMLParser::GetRoot();
    }
    CBStr GetXml() const override
    {
        if (stage_ == Text)
            raise_com_error(hr_);
        return CAXMLParser::GetXml();
    }

private:
    Stage stage_;
    platform::HRESULT hr_;
};

}  // namespace vq::shell::test

// The log sink of enginedoctor's engine work: the document adds each line to its view.
#pragma once

#include <string_view>

namespace vq::enginedoctor {

class EngineLog {
public:
    virtual ~EngineLog() = default;
    virtual void AddLine(std::string_view line) = 0;
};

}  // namespace vq::enginedoctor

// A text made to fit one line of a log, a reply or a list: its line breaks become blanks,
// so that no name can start a line of its own.
#pragma once

#include <string>

namespace vq::shell {

// CR and LF become blanks; nothing else changes.
std::string OneLine(std::string text);

}  // namespace vq::shell

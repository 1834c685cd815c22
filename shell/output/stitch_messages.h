// Messages the rotate and stitch worker raises for the operator. Windows are shown only on
// the user-interface thread, so the worker logs the text and hands it to a poster that
// queues it there; the worker never waits for the box.
#pragma once

#include <functional>
#include <string>

#include "platform/com/hresult.h"

namespace vq::shell {

using StitchMessagePoster = std::function<void(const std::string& text)>;

// One poster for the process; none (the default) only logs.
void SetStitchMessagePoster(StitchMessagePoster poster);
void PostStitchMessage(const std::string& text);

// The operator's text of a failure inside the XML classes: "Error 0x<code>: " and the
// code's message.
std::string StitchComErrorMessage(platform::HRESULT hr);

}  // namespace vq::shell

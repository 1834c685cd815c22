// The stitch worker's messages as message boxes. The worker runs on its own thread and
// must not wait for the operator, so each text is queued to the user-interface thread and
// shown there; the worker goes on at once.
#pragma once

namespace vq::shell::ui {

// From now on every stitch message (see stitch_messages.h) becomes a box on the thread of
// the application object. The application calls it once the object exists.
void ShowStitchMessagesAsBoxes();

}  // namespace vq::shell::ui

// The remote-job workers' progress windows as progress dialogs of the shell. A worker never
// waits for the user-interface thread: the dialog is made, updated and closed there, in the
// order the worker asked, while the worker goes on.
#pragma once

namespace vq::shell::ui {

// From now on the job threads' progress windows are shown on the thread of the application
// object. The application calls it once the object exists.
void ShowRopProgressWindows();

}  // namespace vq::shell::ui

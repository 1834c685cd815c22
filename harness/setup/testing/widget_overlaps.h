// Whether a window's controls cover each other, as the GUI tests check every dialog.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace vq::widget_test {

// The pairs of the window's visible controls that cover each other, each as "A over B"
// with their names (object name, else class and text) and rectangles; empty when none do.
// A control wholly inside a group box is the group's, not over it.
std::vector<std::string> overlapping_controls(const QWidget* window);

}  // namespace vq::widget_test

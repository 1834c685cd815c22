// Whether a window's controls cover each other or cut their own texts, as the GUI tests
// check every dialog.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace vq::widget_test {

// The pairs of the window's visible controls that cover each other, each as "A over B"
// with their names (object name, else class and text) and rectangles; empty when none do.
// A control wholly inside a group box is the group's, not over it.
std::vector<std::string> overlapping_controls(const QWidget* window);

// The texts of the window's visible labels, buttons and drop-down lists that do not fit
// their control in its font (a drop-down list: its longest entry), each as "TEXT in NAME".
std::vector<std::string> clipped_texts(const QWidget* window);

}  // namespace vq::widget_test

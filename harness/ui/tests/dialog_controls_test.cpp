/*
 * Checks CADialogControls against real Qt widgets, built from one template that holds every
 * control kind. The fixture builds that template on a fresh dialog before each test and collects
 * the ids its push buttons report. The tests then look up widgets by control id and check their
 * type, place, styles and grouping, and what clicks and list calls do to them. The font test needs
 * no dialog and stands apart from the fixture.
 */
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "harness/ui/dialog_controls.h"

namespace vq::harness {
namespace {

namespace p = vq::plugin;

// Each item is id, kind, text, x, y, width, height and style. The order matters as much as the
// values: edit 12 directly follows label 11, and text 16 stands between radio buttons 15 and 17 to
// break their run. Item 23 has a kind that gets no widget.
CADialogTemplate every_kind()
{
    CADialogTemplate t;
    t.caption = "Every kind";
    t.cx = 200;
    t.cy = 120;
    t.fontSize = 9;
    t.fontName = "Sans";
    t.items = {
        {1, p::DIALOG_PUSH_BUTTON, "OK", 140, 5, 50, 14, 0},
        {2, p::DIALOG_PUSH_BUTTON, "Cancel", 140, 22, 50, 14, 0},
        {10, p::DIALOG_GROUP_BOX, "Group", 2, 2, 130, 110, 0},
        {11, p::DIALOG_STATIC_TEXT, "&Name:", 5, 10, 30, 8, 0},
        {12, p::DIALOG_EDIT, "text", 40, 8, 60, 12, p::DIALOG_STYLE_NUMBER},
        {13, p::DIALOG_CHECK_BOX, "Check", 5, 25, 60, 10, p::DIALOG_STYLE_DISABLED},
        {14, p::DIALOG_RADIO_BUTTON, "One", 5, 40, 40, 10, 0},
        {15, p::DIALOG_RADIO_BUTTON, "Two", 50, 40, 40, 10, 0},
        {16, p::DIALOG_STATIC_TEXT, "between", 5, 52, 40, 8, p::DIALOG_STYLE_HIDDEN},
        {17, p::DIALOG_RADIO_BUTTON, "Alone", 50, 52, 40, 10, 0},
        {18, p::DIALOG_PUSH_BUTTON, "Act", 140, 40, 50, 14, 0},
        {19, p::DIALOG_DROP_DOWN_LIST, "", 5, 65, 60, 50, p::DIALOG_STYLE_READ_ONLY},
        {20, p::DIALOG_LIST_BOX, "", 70, 65, 60, 30, 0},
        {21, p::DIALOG_EDIT, "", 5, 80, 60, 24, p::DIALOG_STYLE_MULTI_LINE},
        {22, p::DIALOG_EDIT, "fixed", 70, 100, 60, 12, p::DIALOG_STYLE_READ_ONLY},
        {23, 99, "unknown kind", 0, 0, 10, 10, 0},
    };
    return t;
}

class DialogControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controls.Build(dialog, every_kind(), [this](uint32_t id) { commands.push_back(id); });
    }
    QDialog dialog;
    CADialogControls controls;
    std::vector<uint32_t> commands;
};

TEST_F(DialogControlsTest, KindsBecomeWidgetsPlacedInDialogUnitsOfTheFont)
{
    const QFont font = CADialogControls::TemplateFont(every_kind());
    EXPECT_EQ(font.family(), "Sans");
    EXPECT_EQ(font.pointSize(), 9);
    const QFontMetrics metrics(font);
    // In dialog units 4 across is one average character width and 8 down is one height, so 40 by
    // 16 is 10 widths by 2 heights.
    EXPECT_EQ(CADialogControls::ToPixels(font, 4, 8, 40, 16),
              QRect(metrics.averageCharWidth(), metrics.height(), 10 * metrics.averageCharWidth(),
                    2 * metrics.height()));
    EXPECT_EQ(dialog.windowTitle(), "Every kind");
    EXPECT_EQ(dialog.size(), CADialogControls::ToPixels(font, 0, 0, 200, 120).size());
    EXPECT_EQ(controls.Control(12)->geometry(), CADialogControls::ToPixels(font, 40, 8, 60, 12));

    EXPECT_NE(qobject_cast<QPushButton*>(controls.Control(1)), nullptr);
    EXPECT_NE(qobject_cast<QGroupBox*>(controls.Control(10)), nullptr);
    EXPECT_NE(qobject_cast<QLabel*>(controls.Control(11)), nullptr);
    EXPECT_NE(qobject_cast<QLineEdit*>(controls.Control(12)), nullptr);
    EXPECT_NE(qobject_cast<QCheckBox*>(controls.Control(13)), nullptr);
    EXPECT_NE(qobject_cast<QRadioButton*>(controls.Control(14)), nullptr);
    EXPECT_NE(qobject_cast<QComboBox*>(controls.Control(19)), nullptr);
    EXPECT_NE(qobject_cast<QListWidget*>(controls.Control(20)), nullptr);
    EXPECT_NE(qobject_cast<QPlainTextEdit*>(controls.Control(21)), nullptr);
    // A kind that isn't known and an id that isn't in the template both give null.
    EXPECT_EQ(controls.Control(23), nullptr);
    EXPECT_EQ(controls.Control(999), nullptr);
}

TEST_F(DialogControlsTest, StylesAndMnemonics)
{
    EXPECT_FALSE(controls.Control(13)->isEnabled());
    // isHidden is asked because the dialog was never shown, and until then isVisible would be
    // false for every control.
    EXPECT_TRUE(controls.Control(16)->isHidden());
    EXPECT_TRUE(qobject_cast<QLineEdit*>(controls.Control(22))->isReadOnly());
    EXPECT_TRUE(qobject_cast<QComboBox*>(controls.Control(19))->lineEdit()->isReadOnly());
    // The "&" in the label's text only helps if the label has a buddy to pass the focus to, here
    // the edit that follows it.
    EXPECT_EQ(qobject_cast<QLabel*>(controls.Control(11))->buddy(), controls.Control(12));
    // Digits only.
    auto* number = qobject_cast<QLineEdit*>(controls.Control(12));
    number->clear();
    // Typed key by key, since a validator acts on typing but not on setText; the letter and the
    // minus sign are dropped.
    QTest::keyClicks(number, "1a2-3");
    EXPECT_EQ(number->text(), "123");
}

TEST_F(DialogControlsTest, ARunOfRadioButtonsIsOneGroup)
{
    controls.SetChecked(14, true);
    controls.SetChecked(17, true);
    // Checking 15 has to clear 14, its neighbour in the run, and leave 17 alone.
    controls.SetChecked(15, true);
    EXPECT_FALSE(controls.IsChecked(14));
    EXPECT_TRUE(controls.IsChecked(15));
    EXPECT_TRUE(controls.IsChecked(17));  // after another kind: a group of its own
    // Qt ignores setChecked(false) on the checked button of an exclusive group, so SetChecked has
    // to do more than pass the call on. Loading a false value into a radio button depends on this.
    controls.SetChecked(15, false);
    EXPECT_FALSE(controls.IsChecked(15));
}

TEST_F(DialogControlsTest, ButtonsCloseTheDialogOrReportTheirCommand)
{
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(qobject_cast<QPushButton*>(controls.Control(18)), Qt::LeftButton);
    // Button 18 reports its id and leaves the dialog open.
    EXPECT_EQ(commands, std::vector<uint32_t>{18});
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(qobject_cast<QPushButton*>(controls.Control(2)), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Cancel has hidden the dialog, so it is shown again before OK is clicked.
    dialog.show();
    QTest::mouseClick(qobject_cast<QPushButton*>(controls.Control(1)), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Still only the 18: OK and Cancel close the dialog without reporting a command.
    EXPECT_EQ(commands.size(), 1u);
}

TEST_F(DialogControlsTest, ListsSelectTheirEntryAndKeepOtherText)
{
    for (uint32_t id : {19u, 20u}) {
        // Names the control id in a failure, as both list kinds go through the same checks.
        SCOPED_TRACE(id);
        controls.AddListString(id, "A");
        controls.AddListString(id, "B");
        EXPECT_EQ(controls.SelectListString(id, "B"), 1);
        EXPECT_EQ(controls.Text(id), "B");
        // Entries are compared with case, so "b" doesn't select "B".
        EXPECT_EQ(controls.SelectListString(id, "b"), -1);
        controls.ClearList(id);
        EXPECT_TRUE(controls.ListStrings(id).isEmpty());
    }
    // Here the two kinds differ: the drop-down list keeps text that is no entry, while the list
    // box has only its selection to show and stays empty.
    controls.SetText(19, "not listed");
    EXPECT_EQ(controls.Text(19), "not listed");
    controls.SetText(20, "not listed");
    EXPECT_EQ(controls.Text(20), "");
}

TEST(DialogControlsFontTest, WithoutAFontTheApplicationsAndSizesAreBounded)
{
    CADialogTemplate t;
    EXPECT_EQ(CADialogControls::TemplateFont(t), QApplication::font());
    // The size limit holds even when the template names no font: 5000 points come down to 72.
    t.fontSize = 5000;
    EXPECT_EQ(CADialogControls::TemplateFont(t).pointSize(), 72);
}

}  // namespace
}  // namespace vq::harness

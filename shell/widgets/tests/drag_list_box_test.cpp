// The drag list: the messages its parent gets for press, moves and release, the delayed
// drag cursor, and the list's own mouse-move handling left out.
#include "shell/widgets/drag_list_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <vector>

#include "platform/qt/qt_message_loop.h"
#include "qt_test_support.h"
#include "shell/base/shell_messages.h"

namespace vq::shell::ui {
namespace {

// One message as the parent received it, kept for the checks after the mouse events.
struct Sent {
    uint32_t id;
    uintptr_t wparam;
    intptr_t lparam;
};

// Shows a three-row list whose parent target records what it is sent, and feeds the list mouse
// events made by hand. Members are built in order and destroyed in reverse: parent needs loop and
// writes to sent, and list is given parent's address, so list comes last.
class DragListTest : public ::testing::Test {
protected:
    platform::QtMessageLoop loop;
    std::vector<Sent> sent;
    platform::MessageTarget parent{loop, [this](platform::Message& m) -> intptr_t {
                                       sent.push_back({m.id, m.wparam, m.lparam});
                                       return 0;
                                   }};
    CqzxDragListBox list{&parent};

    void SetUp() override
    {
        list.addItems({QStringLiteral("Page 1"), QStringLiteral("Page 2"), QStringLiteral("Page 3")});
        list.resize(200, 200);
        list.show();
    }

    // sendEvent handles the event before it returns, so the tests can check sent straight away.
    // The button is the one that changed and buttons are those down afterwards: a move has
    // NoButton with LeftButton held, a release LeftButton with none held. The position is in
    // viewport coordinates.
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* viewport = list.viewport();
        QMouseEvent event(type, QPointF(at), viewport->mapToGlobal(QPointF(at)), button, buttons, modifiers);
        QApplication::sendEvent(viewport, &event);
    }

    QPoint item_centre(int row) { return list.visualItemRect(list.item(row)).center(); }

    // Runs the event loop until the timer started by the press has stopped; false means it was
    // still running after 5 seconds.
    bool wait_drag_cursor()
    {
        QElapsedTimer clock;
        clock.start();
        while (list.IsDragTimerRunning() && clock.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        return !list.IsDragTimerRunning();
    }

    // Cursors are compared by their pixels; a cursor of a plain shape has no pixmap and gives a
    // null image.
    static QImage cursor_image(const QCursor& cursor) { return cursor.pixmap().toImage(); }
};

TEST_F(DragListTest, AShortClickSendsBeginAndDropAndLeavesTheCursor)
{
    const QPoint at = item_centre(1);
    mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(list.IsDragTimerRunning());
    EXPECT_EQ(list.currentRow(), 1);
    mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    // The release came before the timer fired, so the timer is cancelled and the arrow stays.
    EXPECT_FALSE(list.IsDragTimerRunning());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, WM_DRAGLIST_BEGIN);
    EXPECT_EQ(sent[1].id, WM_DRAGLIST_DROP);
    // Both messages name the list by its address and carry the same point, as nothing moved in
    // between.
    for (const Sent& s : sent) {
        EXPECT_EQ(s.wparam, reinterpret_cast<uintptr_t>(&list));
        EXPECT_EQ(DragX(s.lparam), at.x());
        EXPECT_EQ(DragY(s.lparam), at.y());
    }
    EXPECT_EQ(list.viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(DragListTest, PositionsLeftOfOrAboveTheListArriveNegative)
{
    mouse(QEvent::MouseButtonPress, item_centre(0), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, QPoint(-3, -7), Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPoint(-300, 5), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].id, WM_DRAGLIST_MOVE);
    // x is in the low 16 bits and y in the high ones, both in two's complement: -3 is 0xFFFD and
    // -7 is 0xFFF9.
    EXPECT_EQ(static_cast<uint32_t>(sent[1].lparam), 0xFFF9FFFDu);
    EXPECT_EQ(DragX(sent[1].lparam), -3);
    EXPECT_EQ(DragY(sent[1].lparam), -7);
    EXPECT_EQ(DragX(sent[2].lparam), -300);
    EXPECT_EQ(DragY(sent[2].lparam), 5);
}

TEST_F(DragListTest, MovesWithoutTheButtonSendNothingAndNeverExtendTheSelection)
{
    // In this mode a plain QListWidget would select rows 0 to 2 as the held button moves, so a
    // single selected row shows that its handling was left out.
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    mouse(QEvent::MouseMove, item_centre(2), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(sent.empty());
    mouse(QEvent::MouseButtonPress, item_centre(0), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, item_centre(2), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(list.selectedItems().size(), 1);
    EXPECT_TRUE(list.item(0)->isSelected());
    mouse(QEvent::MouseButtonRelease, item_centre(2), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].id, WM_DRAGLIST_MOVE);
}

TEST_F(DragListTest, AHeldButtonShowsTheDragCursorStackedWithCtrlAndRestoresItOnRelease)
{
    struct Case {
        Qt::KeyboardModifiers modifiers;
        int cursor;
    };
    for (const Case& c : {Case{Qt::NoModifier, IDC_DRAG_SINGLE}, Case{Qt::ControlModifier, IDC_DRAG_MULTI},
                          Case{Qt::ShiftModifier, IDC_DRAG_MULTI}}) {
        const QCursor before = list.viewport()->cursor();
        mouse(QEvent::MouseButtonPress, item_centre(0), Qt::LeftButton, Qt::LeftButton, c.modifiers);
        ASSERT_TRUE(wait_drag_cursor());
        const QImage shown = cursor_image(list.viewport()->cursor());
        EXPECT_FALSE(shown.isNull());
        EXPECT_EQ(shown, cursor_image(LoadDragCursor(c.cursor))) << c.cursor;
        // Checked against the other drag cursor too; if both images were alike, the match above
        // would prove nothing.
        EXPECT_NE(shown, cursor_image(LoadDragCursor(c.cursor == IDC_DRAG_SINGLE ? IDC_DRAG_MULTI : IDC_DRAG_SINGLE)));
        mouse(QEvent::MouseButtonRelease, item_centre(0), Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(list.viewport()->cursor().shape(), before.shape());
        // A null pixmap shows that the drag image itself is gone.
        EXPECT_TRUE(list.viewport()->cursor().pixmap().isNull());
    }
}

}  // namespace
}  // namespace vq::shell::ui

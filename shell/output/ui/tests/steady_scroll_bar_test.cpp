// The queue view's scroll bar: a range change that leaves what the bar shows as it was does
// not repaint it; any change that shows does.
#include "shell/output/ui/steady_scroll_bar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>

#include <functional>

#include "qt_test_support.h"

namespace vq::shell::ui {
namespace {

// Counts the paint events its widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

using test::pump_until;

QImage look_of(QWidget& widget)
{
    return widget.grab().toImage();
}

TEST(SteadyScrollBarTest, RepaintsOnlyWhenWhatItShowsChanges)
{
    struct Case {
        const char* what;
        std::function<void(QScrollBar&)> change;
        bool repaints;
    };
    const Case cases[] = {
        {"a row more, slider in place", [](QScrollBar& bar) { bar.setMaximum(bar.maximum() + 1); }, false},
        {"a row less, slider in place", [](QScrollBar& bar) { bar.setMaximum(bar.maximum() - 1); }, false},
        {"range doubled, slider moves", [](QScrollBar& bar) { bar.setMaximum(bar.maximum() * 2); }, true},
        {"page step grown, slider longer", [](QScrollBar& bar) { bar.setPageStep(bar.maximum()); }, true},
        {"range emptied", [](QScrollBar& bar) { bar.setRange(0, 0); }, true},
        {"value moved", [](QScrollBar& bar) { bar.setValue(bar.value() + 1); }, true},
    };
    for (const Case& c : cases) {
        SteadyScrollBar bar(Qt::Vertical);
        bar.resize(16, 300);
        bar.setRange(0, 10000);
        bar.setPageStep(20);
        bar.setValue(5000);
        PaintCounter counter;
        bar.installEventFilter(&counter);
        bar.show();
        ASSERT_TRUE(pump_until([&] { return counter.paints > 0; })) << c.what;
        QApplication::processEvents();
        const QImage before = look_of(bar);
        const int paints = counter.paints;

        c.change(bar);
        if (c.repaints) {
            EXPECT_TRUE(pump_until([&] { return counter.paints > paints; })) << c.what;
        } else {
            QApplication::processEvents();
            EXPECT_EQ(counter.paints, paints) << c.what;
            // Drawn afresh, the bar looks as the one left on screen.
            EXPECT_EQ(look_of(bar), before) << c.what;
        }
    }
}

}  // namespace
}  // namespace vq::shell::ui

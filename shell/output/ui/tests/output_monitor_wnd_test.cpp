// The Output Monitor window offscreen: its controls follow the monitor's state, and the
// operator's switches, tabs, close box and resizing go back to the monitor.
#include "shell/output/ui/output_monitor_wnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>

#include "monitor_fixture.h"
#include "qt_test_support.h"
#include "shell/base/registry_settings.h"
#include "shell/widgets/popup_text_wnd.h"

namespace vq::shell::test {
namespace {

using ui::COutputMonitorWnd;

class MonitorWndTest : public MonitorTest {
protected:
    void Open()
    {
        Make(false);
        window = std::make_unique<COutputMonitorWnd>(*monitor, nullptr);
        window->show();
        monitor->Create();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        window.reset();
        MonitorTest::TearDown();
    }

    template <class T>
    T* Widget(int id)
    {
        return qobject_cast<T*>(window->Control(id));
    }
    QStringList Tabs(int id)
    {
        QStringList texts;
        for (int i = 0; i < window->TabBar(id)->count(); ++i)
            texts << window->TabBar(id)->tabText(i);
        return texts;
    }

    std::unique_ptr<COutputMonitorWnd> window;
};

TEST_F(MonitorWndTest, ControlsFollowTheMonitor)
{
    Open();
    EXPECT_EQ(window->windowTitle(), "Output Monitor");
    EXPECT_EQ(Tabs(IDC_TAB_LEFT), (QStringList{"&Active", "&Held"}));
    EXPECT_EQ(Tabs(IDC_TAB_RIGHT), (QStringList{"&Completed", "&Save"}));
    EXPECT_TRUE(window->Control(IDC_LIST_ACTIVE)->isVisible());
    EXPECT_FALSE(window->Control(IDC_LIST_HELD)->isVisible());
    EXPECT_FALSE(window->Control(IDC_STITCH)->isVisible());
    EXPECT_FALSE(window->Control(IDC_PROGRESS)->isVisible());
    EXPECT_EQ(Widget<QCheckBox>(IDC_DISABLE_OUTPUT)->text(), "&Disable Output");

    Put(QUEUE_ACTIVE, "a.fax");
    Put(QUEUE_ACTIVE, "b.fax");
    monitor->OnQueueChanged(QUEUE_ACTIVE);
    EXPECT_EQ(Widget<QListWidget>(IDC_LIST_ACTIVE)->count(), 2);
    EXPECT_TRUE(Widget<QLabel>(IDC_COUNT_LEFT)->text().startsWith("2 items   ")) << Widget<QLabel>(IDC_COUNT_LEFT)->text().toStdString();

    monitor->UpdateStatus(OUTPUT_READY);
    EXPECT_EQ(Widget<QLabel>(IDC_OUTPUT_STATE)->text(), "Ready");
    monitor->UpdateStatus(OUTPUT_IMAGING);
    EXPECT_TRUE(window->Control(IDC_PROGRESS)->isVisible());
    EXPECT_TRUE(Widget<QLabel>(IDC_OUTPUT_STATE)->text().startsWith("Imaging"));
    EXPECT_TRUE(Widget<QLabel>(IDC_FREE_SPACE)->text().endsWith("Gb free"));
}

TEST_F(MonitorWndTest, TheOperatorsSwitchesAndTabsReachTheMonitor)
{
    Open();
    Widget<QCheckBox>(IDC_DISABLE_OUTPUT)->click();
    EXPECT_EQ(monitor->m_bDisableOutput, 1);
    uint32_t stored = 0;
    EXPECT_TRUE(ShellRegGetDWord("", "Disable", stored, 0));
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(Widget<QLabel>(IDC_OUTPUT_STATE)->text(), "Disabled");

    QComboBox* mode = Widget<QComboBox>(IDC_DELETE_MODE);
    mode->setCurrentIndex(DELETE_MODE_ALWAYS);
    emit mode->activated(DELETE_MODE_ALWAYS);
    EXPECT_EQ(monitor->m_nDeleteMode, DELETE_MODE_ALWAYS);
    EXPECT_TRUE(ShellRegGetDWord("", "Delete Mode", stored, 0));
    EXPECT_EQ(stored, 2u);

    window->TabBar(IDC_TAB_LEFT)->setCurrentIndex(1);
    EXPECT_FALSE(window->Control(IDC_LIST_ACTIVE)->isVisible());
    EXPECT_TRUE(window->Control(IDC_LIST_HELD)->isVisible());

    // The close box only asks the owner to hide the window; it is never too big.
    window->close();
    EXPECT_TRUE(window->isVisible());
    const QSize design = window->size();
    window->resize(design.width() + 200, design.height() + 100);
    QApplication::processEvents();
    EXPECT_EQ(window->size(), design);
}

TEST_F(MonitorWndTest, TheWindowReopensWhereItWas)
{
    Open();
    window->move(120, 80);
    QApplication::processEvents();
    const QPoint placed = window->pos();
    window.reset();
    Open();
    EXPECT_EQ(window->pos(), placed);
}

TEST_F(MonitorWndTest, ConnectedLayoutAndTheDisconnectedPopup)
{
    Open();
    monitor->SetRopMode(true);
    monitor->ConfigureControls();
    ASSERT_NE(window->GetPopup(), nullptr);
    EXPECT_EQ(window->GetPopup()->GetText(), "Disconnected from Server");
    EXPECT_EQ(Widget<QPushButton>(IDC_SERVER_BUTTON)->text(), "Connect To Server");
    EXPECT_EQ(Widget<QCheckBox>(IDC_DISABLE_OUTPUT)->text(), "&Pause Output");

    window->GetPopup()->move(30, 40);
    QApplication::processEvents();
    const QPoint placed = window->GetPopup()->GetRect().topLeft();

    monitor->SetServerState(1);
    monitor->ConfigureControls();
    EXPECT_EQ(window->GetPopup(), nullptr);
    EXPECT_EQ(Tabs(IDC_TAB_LEFT), (QStringList{"&Active"}));
    EXPECT_EQ(Tabs(IDC_TAB_RIGHT), (QStringList{"&Completed"}));
    EXPECT_FALSE(window->Control(IDC_LIST_ACTIVE)->isEnabled());
    EXPECT_FALSE(window->Control(IDC_REMOVE)->isVisible());
    EXPECT_TRUE(window->Control(IDC_SERVER_ICON)->isVisible());
    EXPECT_EQ(Widget<QPushButton>(IDC_SERVER_BUTTON)->text(), "Disconnect From Server");

    // Disconnected again: the pop-up comes back where the operator left it.
    monitor->SetServerState(0);
    monitor->ConfigureControls();
    ASSERT_NE(window->GetPopup(), nullptr);
    EXPECT_EQ(window->GetPopup()->GetRect().topLeft(), placed);
}

}  // namespace
}  // namespace vq::shell::test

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
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <set>

#include "monitor_fixture.h"
#include "qt_test_support.h"
#include "shell/base/registry_settings.h"
#include "shell/output/imaging_record.h"
#include "shell/output/page_marks.h"
#include "shell/output/page_info.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/ui/page_info_wnd.h"
#include "shell/output/ui/page_queue_view.h"
#include "shell/widgets/message_box.h"
#include "shell/widgets/popup_text_wnd.h"
#include "shell/widgets/progress_meter.h"

namespace vq::shell::test {
namespace {

using ui::COutputMonitorWnd;

class MonitorWndTest : public MonitorTest {
protected:
    void Open(bool owned = false)
    {
        Make(false, owned);
        window = std::make_unique<COutputMonitorWnd>(*monitor);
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

    ui::CPageQueueView* List(int id) { return Widget<ui::CPageQueueView>(id); }
    // Every queue's views and list files brought up to date.
    void Refresh()
    {
        for (int queue = 0; queue < QUEUE_COUNT; ++queue)
            monitor->OnQueueChanged(queue);
        QApplication::processEvents();
    }
    void Select(int id, std::initializer_list<int> rows)
    {
        Refresh();
        List(id)->clearSelection();
        for (int row : rows)
            List(id)->item(row)->setSelected(true);
    }
    // A point of the list's viewport: the middle of a row, or of the viewport's bottom edge.
    QPoint RowPoint(int id, int row) { return List(id)->visualRect(List(id)->model()->index(row, 0)).center(); }
    // Drags from a row of one list and drops at a point of the window.
    void Drag(int id, int row, const QPoint& windowPoint)
    {
        QWidget* viewport = List(id)->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, RowPoint(id, row));
        const QPoint there = viewport->mapFrom(window.get(), windowPoint);
        QTest::mouseMove(viewport, there);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, there);
        Refresh();
    }
    QPoint InWindow(QWidget* widget, const QPoint& point) { return widget->mapTo(window.get(), point); }
    // What reloading the buffer from disk would give: each queue's list file names its
    // pages in order, and its folder holds their files and no other page file (the record of
    // the page being imaged and the marks beside pages aside).
    void ExpectDiskMatches()
    {
        std::set<fs::path> seen;
        for (int queue : {QUEUE_ACTIVE, QUEUE_HELD, QUEUE_COMPLETED, QUEUE_ARCHIVE}) {
            std::string name = monitor->Queue(queue).GetFolder();
            if (name.ends_with('/'))
                name.pop_back();
            const fs::path folder = name;
            // The page being imaged keeps its line first in Active's list, its file there.
            std::vector<uint32_t> listed = queue == QUEUE_ACTIVE ? Ids(QUEUE_IMAGING) : std::vector<uint32_t>{};
            for (uint32_t id : Ids(queue))
                listed.push_back(id);
            EXPECT_EQ(ListIds(folder.filename().string()), listed) << folder;
            size_t files = 0;
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file() && entry.path().filename() != "Queue.Lst" &&
                    entry.path().filename() != IMAGING_RECORD_FILE_NAME &&
                    !IsPageMarksFile(entry.path().filename().c_str()))
                    ++files;
            EXPECT_EQ(files, listed.size()) << folder;
            for (uint32_t id : listed) {
                EXPECT_EQ(PathOf(id).parent_path(), folder) << id;
                EXPECT_TRUE(seen.insert(PathOf(id)).second) << id;
            }
        }
    }
    // Runs `act` on the next modal window the code under test opens.
    void OnModal(std::function<void(QWidget*)> act)
    {
        QTimer::singleShot(0, [act] {
            QWidget* modal = QApplication::activeModalWidget();
            ASSERT_NE(modal, nullptr);
            act(modal);
        });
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

// No control covers another: while a page images (progress and media lengths shown),
// connected to the job server, and in Page Info. The delete box is one line high.
TEST_F(MonitorWndTest, NoControlCoversAnotherWhileAPageImages)
{
    Open();
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax");
    Put(QUEUE_ACTIVE, "b.fax");
    Put(QUEUE_COMPLETED, "c.fax");
    Refresh();
    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    Refresh();
    monitor->UpdateStatus(OUTPUT_IMAGING);
    MediaRecord media;
    media.supply = 120;
    media.exposed = 12.5;
    media.takeUp = 3;
    monitor->ShowMediaFootage(media);
    QApplication::processEvents();
    ASSERT_TRUE(window->Control(IDC_PROGRESS)->isVisible());
    ASSERT_TRUE(window->Control(IDC_EXPOSED)->isVisible());
    ASSERT_TRUE(window->Control(IDC_TAKEUP)->isVisible());
    EXPECT_EQ(ui::test::overlapping_controls(window.get()), std::vector<std::string>{});
    EXPECT_EQ(ui::test::clipped_texts(window.get()), std::vector<std::string>{});
    QWidget* mode = window->Control(IDC_DELETE_MODE);
    EXPECT_LE(mode->height(), window->Control(IDC_INFO)->height());
    EXPECT_EQ(static_cast<QComboBox*>(mode)->maxVisibleItems(), 3);

    monitor->SetRopMode(true);
    monitor->SetServerState(1);
    monitor->ConfigureControls();
    QApplication::processEvents();
    ASSERT_TRUE(window->Control(IDC_SERVER_ICON)->isVisible());
    EXPECT_EQ(ui::test::overlapping_controls(window.get()), std::vector<std::string>{});
    monitor->SetServerState(0);
    monitor->SetRopMode(false);
    monitor->ConfigureControls();

    std::vector<std::string> infoOverlaps;
    std::vector<std::string> infoClipped;
    bool infoShown = false;
    Select(IDC_LIST_ACTIVE, {0});
    OnModal([&](QWidget* info) {
        infoShown = true;
        infoOverlaps = ui::test::overlapping_controls(info);
        infoClipped = ui::test::clipped_texts(info);
        info->findChild<QPushButton*>(QString::number(IDC_INFO_CLOSE))->click();
    });
    Widget<QPushButton>(IDC_INFO)->click();
    EXPECT_TRUE(infoShown);
    EXPECT_EQ(infoOverlaps, std::vector<std::string>{});
    EXPECT_EQ(infoClipped, std::vector<std::string>{});
}

// Page Info shows a page file's path whole when it fits its line, else its start and its end
// with an ellipsis between, not cut at the edge.
TEST_F(MonitorWndTest, PageInfoShowsALongFileNameWithAnEllipsis)
{
    Open();
    const struct {
        std::string name;
        bool whole;
    } pages[] = {{"a.fax", true}, {std::string(150, 'n').append(".fax"), false}};
    int row = 0;
    for (const auto& [name, whole] : pages) {
        const uint32_t id = Put(QUEUE_ACTIVE, name);
        const QString path = QString::fromStdString(PathOf(id).string());
        Select(IDC_LIST_ACTIVE, {row++});
        QString shown;
        std::vector<std::string> clipped;
        OnModal([&](QWidget* info) {
            shown = info->findChild<QLabel*>(QString::number(IDC_INFO_FILE_NAME))->text();
            clipped = ui::test::clipped_texts(info);
            info->findChild<QPushButton*>(QString::number(IDC_INFO_CLOSE))->click();
        });
        Widget<QPushButton>(IDC_INFO)->click();
        EXPECT_EQ(clipped, std::vector<std::string>{}) << name;
        const qsizetype ellipsis = shown.indexOf(QChar(0x2026));
        if (whole) {
            EXPECT_EQ(shown, path);
            continue;
        }
        ASSERT_GT(ellipsis, 0) << shown.toStdString();
        EXPECT_TRUE(path.startsWith(shown.left(ellipsis))) << shown.toStdString();
        EXPECT_TRUE(path.endsWith(shown.mid(ellipsis + 1))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(path.right(16))) << shown.toStdString();  // the file's name ends it
    }
}

// A status with two marks is longer than the status's two lines: the whole of it shows,
// wrapped, and the rows below make way; a plain status keeps the window's design size.
TEST_F(MonitorWndTest, PageInfoShowsAWholeStatusWithTwoMarks)
{
    Open();
    Page page;
    ASSERT_EQ(monitor->FindPage(Put(QUEUE_HELD, "a.fax"), page), 1);
    QSize design;
    for (const PageMarks& marks : {PageMarks{}, PageMarks{FilmMark::kFilmBegun, UntoldMark::kMayNotHaveRead, 1}}) {
        page.SetMarks(marks);
        CPageInfoDlg dialog;
        dialog.SetPage(page);
        ui::CPageInfoWnd info(dialog);
        if (!design.isValid())
            design = info.size();
        auto* status = static_cast<QLabel*>(info.Control(IDC_INFO_STATUS));
        const std::string text = status->text().toStdString();
        SCOPED_TRACE(text);
        EXPECT_EQ(text, dialog.Control(IDC_INFO_STATUS).text);
        EXPECT_LE(status->heightForWidth(status->width()), status->height());
        EXPECT_EQ(ui::test::overlapping_controls(&info), std::vector<std::string>{});
        for (const QWidget* control : info.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            EXPECT_TRUE(info.rect().contains(control->geometry())) << control->objectName().toStdString();
        if (marks.untold == UntoldMark::kNone)
            EXPECT_EQ(info.size(), design);
        else
            EXPECT_GT(info.height(), design.height());
    }
}

// The everyday road: a page imaging for the first time reads as itself in the Imaging row
// and "Imaging" in Page Info, with no word of a film it may have. Killed there, the next
// start's row says in short that it may already be on film, whole within the list, and
// Page Info says it in full.
TEST_F(MonitorWndTest, APageImagingForTheFirstTimeShowsNoMarkWords)
{
    Open();
    const uint32_t a = Put(QUEUE_ACTIVE, "eight.fax");
    Refresh();
    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    Refresh();
    Page page;
    ASSERT_EQ(monitor->FindPage(a, page), 1);
    // The first line of Page Info's status for the list's first row.
    auto status = [&](int list) {
        Select(list, {0});
        QString shown;
        OnModal([&](QWidget* info) {
            shown = info->findChild<QLabel*>(QString::number(IDC_INFO_STATUS))->text();
            info->findChild<QPushButton*>(QString::number(IDC_INFO_CLOSE))->click();
        });
        Widget<QPushButton>(IDC_INFO)->click();
        return shown.left(shown.indexOf('\n')).toStdString();
    };
    ASSERT_EQ(List(IDC_LIST_IMAGING)->count(), 1);
    EXPECT_EQ(List(IDC_LIST_IMAGING)->item(0)->text().toStdString(), page.GetName());
    EXPECT_EQ(status(IDC_LIST_IMAGING), "Imaging");

    window.reset();
    monitor.reset();
    Open();
    Refresh();
    ui::CPageQueueView* active = List(IDC_LIST_ACTIVE);
    ASSERT_GE(active->count(), 1);
    const QString row = active->item(0)->text();
    EXPECT_EQ(row.toStdString(), page.GetName() + "  (maybe on film)");
    EXPECT_LE(active->fontMetrics().horizontalAdvance(row), active->viewport()->width()) << row.toStdString();
    EXPECT_EQ(status(IDC_LIST_ACTIVE), "Active Queue (may already be on film)");
}

// While a page images, control 214 is the raised meter with its percentage centred; the
// engine's progress notices move it, and it goes when the imaging ends.
TEST_F(MonitorWndTest, ThePageBeingImagedShowsItsProgressOnTheMeter)
{
    Open();
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax");
    Refresh();
    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    monitor->UpdateStatus(OUTPUT_IMAGING);
    QApplication::processEvents();
    auto* meter = Widget<ui::CProgressMeter>(IDC_PROGRESS);
    ASSERT_NE(meter, nullptr) << window->Control(IDC_PROGRESS)->metaObject()->className();
    ASSERT_TRUE(meter->isVisible());

    struct Case {
        int32_t done, total;
        const char* shown;
        bool barAtLeft;  // the bar covers its left sixth
    };
    for (const Case& c : {Case{0, 0, "0%", false}, Case{1, 3, "33%", true}, Case{750, 1000, "75%", true},
                          Case{6000, 6000, "100%", true}}) {
        ProgressRecord progress;
        progress.done = c.done;
        progress.total = c.total;
        EXPECT_EQ(monitor->HandleCommand(WM_DEVICE_NOTIFY, NOTIFY_PROGRESS, reinterpret_cast<intptr_t>(&progress)), 1u);
        QApplication::processEvents();
        EXPECT_EQ(meter->LastPaintedText().toStdString(), c.shown) << c.done << "/" << c.total;
        // Inside the bar, clear of its bevel and of the centred text.
        const QImage painted = meter->Render();
        const QColor inside = painted.pixelColor(painted.width() * 15 / 100, painted.height() / 2);
        EXPECT_EQ(ui::FromQColor(inside) == ui::GetSysColor(ui::COLOR_HIGHLIGHT), c.barAtLeft)
            << c.shown;
    }

    monitor->UpdateStatus(OUTPUT_READY);
    QApplication::processEvents();
    EXPECT_FALSE(meter->isVisible());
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
    Q_EMIT mode->activated(DELETE_MODE_ALWAYS);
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

TEST_F(MonitorWndTest, MoveButtonsAndOneSelectionAtATime)
{
    Open();
    std::vector<uint32_t> p;
    for (const char* name : {"a.fax", "b.fax", "c.fax", "d.fax"})
        p.push_back(Put(QUEUE_ACTIVE, name));
    const uint32_t done = Put(QUEUE_COMPLETED, "e.fax");
    Refresh();
    for (int button : {IDC_TO_ACTIVE, IDC_TO_HELD, IDC_TO_COMPLETED, IDC_TO_SAVE, IDC_REMOVE, IDC_INFO, IDC_VIEW})
        EXPECT_FALSE(window->Control(button)->isEnabled()) << button;
    EXPECT_FALSE(window->Control(IDC_REDIRECT)->isVisible());

    Select(IDC_LIST_ACTIVE, {1, 3});
    for (int button : {IDC_TO_ACTIVE, IDC_TO_HELD, IDC_TO_COMPLETED, IDC_TO_SAVE, IDC_REMOVE, IDC_INFO, IDC_VIEW})
        EXPECT_TRUE(window->Control(button)->isEnabled()) << button;
    // A selection in the other list takes the first one's away.
    List(IDC_LIST_COMPLETED)->item(0)->setSelected(true);
    EXPECT_TRUE(List(IDC_LIST_ACTIVE)->selectedItems().isEmpty());
    EXPECT_EQ(List(IDC_LIST_COMPLETED)->selectedItems().size(), 1);

    Select(IDC_LIST_ACTIVE, {1, 3});
    Widget<QPushButton>(IDC_TO_HELD)->click();
    Refresh();
    EXPECT_EQ(Ids(QUEUE_HELD), (std::vector<uint32_t>{p[1], p[3]}));
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (std::vector<uint32_t>{p[0], p[2]}));
    ExpectDiskMatches();

    // Within one queue: the pages keep their order and land before the item they were
    // dropped on; the page being imaged never moves.
    monitor->MovePagesToQueue(QUEUE_HELD, -1, {p[0], p[2]});
    monitor->MovePagesToQueue(QUEUE_HELD, 3, {p[1], p[3]});
    EXPECT_EQ(Ids(QUEUE_HELD), (std::vector<uint32_t>{p[0], p[1], p[3], p[2]}));
    monitor->MovePagesToQueue(QUEUE_HELD, 4, {p[0]});
    EXPECT_EQ(Ids(QUEUE_HELD), (std::vector<uint32_t>{p[1], p[3], p[2], p[0]}));
    monitor->MovePagesToQueue(QUEUE_ACTIVE, -1, {p[0]});
    ASSERT_EQ(monitor->StartImagingPage(p[0]), 1);
    monitor->MovePagesToQueue(QUEUE_COMPLETED, 0, {p[0], 0, 0x7777, p[2]});
    EXPECT_EQ(Ids(QUEUE_IMAGING), (std::vector<uint32_t>{p[0]}));
    EXPECT_EQ(Ids(QUEUE_COMPLETED), (std::vector<uint32_t>{p[2], done}));
    monitor->MovePagesToQueue(QUEUE_IMAGING, 0, {p[1]});
    EXPECT_EQ(Ids(QUEUE_HELD), (std::vector<uint32_t>{p[1], p[3]}));
    ExpectDiskMatches();
}

TEST_F(MonitorWndTest, RemoveAsksAndKeepsAPageWhoseFileStays)
{
    Open();
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax");
    const uint32_t b = Put(QUEUE_ACTIVE, "b.fax");
    const uint32_t c = Put(QUEUE_ACTIVE, "c.fax");
    // b's file cannot go: a folder full of other things stands in its place.
    const fs::path stuck = PathOf(b);
    fs::remove(stuck);
    fs::create_directories(stuck / "inside");
    Select(IDC_LIST_ACTIVE, {0, 1, 2});

    ui::ScriptedMessageBoxes boxes;
    boxes.Answer(ui::IDCANCEL);
    Widget<QPushButton>(IDC_REMOVE)->click();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Continuing will delete the selected page(s) from the disk.");
    EXPECT_EQ(boxes.Shown()[0].type, ui::MB_OKCANCEL | ui::MB_ICONEXCLAMATION | ui::MB_DEFBUTTON2);
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (std::vector<uint32_t>{a, b, c}));

    boxes.Answer(ui::IDOK);
    Widget<QPushButton>(IDC_REMOVE)->click();
    Refresh();
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (std::vector<uint32_t>{b}));
    EXPECT_TRUE(fs::exists(stuck));
    fs::remove_all(stuck);
    Put(QUEUE_ACTIVE, "d.fax");
    EXPECT_EQ(ListIds("Active").front(), b);
}

TEST_F(MonitorWndTest, InfoWalksTheSelectionAndWritesChangedCountsBack)
{
    Open();
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax");
    const uint32_t b = Put(QUEUE_ACTIVE, "b.fax");
    Put(QUEUE_ACTIVE, "c.fax");
    Select(IDC_LIST_ACTIVE, {0, 1});
    auto setCounts = [](QWidget* modal, int wanted, int done) {
        modal->findChild<QSpinBox*>(QString::number(IDC_INFO_COPIES_WANTED))->setValue(wanted);
        modal->findChild<QSpinBox*>(QString::number(IDC_INFO_COPIES_DONE))->setValue(done);
    };
    std::vector<bool> nextShown;
    // The first page: counts changed, "&Next"; the second, the last: only "&Close".
    OnModal([&](QWidget* first) {
        nextShown.push_back(first->findChild<QPushButton*>(QString::number(IDC_INFO_NEXT))->isVisibleTo(first));
        setCounts(first, 4, 1);
        OnModal([&](QWidget* second) {
            nextShown.push_back(second->findChild<QPushButton*>(QString::number(IDC_INFO_NEXT))->isVisibleTo(second));
            setCounts(second, 6, 2);
            second->findChild<QPushButton*>(QString::number(IDC_INFO_CLOSE))->click();
        });
        first->findChild<QPushButton*>(QString::number(IDC_INFO_NEXT))->click();
    });
    Widget<QPushButton>(IDC_INFO)->click();
    EXPECT_EQ(nextShown, (std::vector<bool>{true, false}));
    Page page;
    ASSERT_TRUE(monitor->FindPage(a, page));
    EXPECT_EQ(page.GetImage().GetNoCopies(), 4);
    ASSERT_TRUE(monitor->FindPage(b, page));
    EXPECT_EQ(page.GetImage().GetNoCopies(), 6);
    EXPECT_EQ(ListCopiesDone("Active", b), 2);
    EXPECT_EQ(Ids(QUEUE_ACTIVE).front(), a);

    // "&Close" on the first page ends the walk, its counts kept; Info works on the
    // Imaging list alone.
    Select(IDC_LIST_ACTIVE, {0, 1});
    OnModal([&](QWidget* first) {
        setCounts(first, 9, 0);
        first->findChild<QPushButton*>(QString::number(IDC_INFO_CLOSE))->click();
    });
    Widget<QPushButton>(IDC_INFO)->click();
    ASSERT_TRUE(monitor->FindPage(a, page));
    EXPECT_EQ(page.GetImage().GetNoCopies(), 9);
    ASSERT_TRUE(monitor->FindPage(b, page));
    EXPECT_EQ(page.GetImage().GetNoCopies(), 6);

    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    List(IDC_LIST_ACTIVE)->clearSelection();
    Select(IDC_LIST_IMAGING, {0});
    List(IDC_LIST_ACTIVE)->clearSelection();
    EXPECT_TRUE(window->Control(IDC_INFO)->isEnabled());
    EXPECT_FALSE(window->Control(IDC_REMOVE)->isEnabled());
    int shown = 0;
    OnModal([&](QWidget* modal) {
        ++shown;
        modal->findChild<QPushButton*>(QString::number(IDC_INFO_CLOSE))->click();
    });
    Widget<QPushButton>(IDC_INFO)->click();
    EXPECT_EQ(shown, 1);
    ExpectDiskMatches();
}

TEST_F(MonitorWndTest, ViewHandsTheSelectedPagesToTheViewerAsOneArgument)
{
    Open();
    const fs::path viewer = dir / "viewer.sh";
    const fs::path record = dir / "viewer.args";
    std::ofstream(viewer) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string() << ".part'\nmv '"
                          << record.string() << ".part' '" << record.string() << "'\n";
    fs::permissions(viewer, fs::perms::owner_all);
    ASSERT_TRUE(ShellRegSetString(nullptr, "Viewer", viewer.c_str()));
    const uint32_t a = Put(QUEUE_ACTIVE, "a b.fax");
    Put(QUEUE_ACTIVE, "c.fax");
    const uint32_t d = Put(QUEUE_ACTIVE, "d.fax");
    Select(IDC_LIST_ACTIVE, {0, 2});
    Widget<QPushButton>(IDC_VIEW)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(record); }, 30000));
    std::ifstream in(record);
    std::string count, argument;
    std::getline(in, count);
    std::getline(in, argument);
    EXPECT_EQ(count, "1");
    Page pa, pd;
    ASSERT_TRUE(monitor->FindPage(a, pa) && monitor->FindPage(d, pd));
    EXPECT_EQ(argument, pa.GetOutputPath() + ";" + pd.GetOutputPath());
}

TEST_F(MonitorWndTest, DragsBetweenListsTabsButtonsAndTheImagingList)
{
    Open(true);
    std::vector<uint32_t> p;
    for (const char* name : {"a.fax", "b.fax", "c.fax", "d.fax"})
        p.push_back(Put(QUEUE_ACTIVE, name));
    const uint32_t held = Put(QUEUE_HELD, "h.fax");
    Refresh();
    ui::CPageQueueView* active = List(IDC_LIST_ACTIVE);

    // Onto the dragged item itself: nothing.
    Select(IDC_LIST_ACTIVE, {1});
    Drag(IDC_LIST_ACTIVE, 1, InWindow(active->viewport(), RowPoint(IDC_LIST_ACTIVE, 1)));
    EXPECT_EQ(Ids(QUEUE_ACTIVE), p);
    // Onto a later item: before it.
    Select(IDC_LIST_ACTIVE, {0});
    Drag(IDC_LIST_ACTIVE, 0, InWindow(active->viewport(), RowPoint(IDC_LIST_ACTIVE, 2)));
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (std::vector<uint32_t>{p[1], p[0], p[2], p[3]}));
    // In the list's bottom band below the last item: appended.
    Select(IDC_LIST_ACTIVE, {0});
    Drag(IDC_LIST_ACTIVE, 0, InWindow(active->viewport(), QPoint(5, active->viewport()->height() - 2)));
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (std::vector<uint32_t>{p[0], p[2], p[3], p[1]}));

    // Onto the "&Held" tab caption and onto the Save move button.
    QTabBar* left = window->TabBar(IDC_TAB_LEFT);
    Select(IDC_LIST_ACTIVE, {0});
    Drag(IDC_LIST_ACTIVE, 0, InWindow(left, left->tabRect(1).center()));
    EXPECT_EQ(Ids(QUEUE_HELD), (std::vector<uint32_t>{held, p[0]}));
    Select(IDC_LIST_ACTIVE, {0});
    Drag(IDC_LIST_ACTIVE, 0, window->Control(IDC_TO_SAVE)->geometry().center());
    EXPECT_EQ(Ids(QUEUE_ARCHIVE), (std::vector<uint32_t>{p[2]}));
    ExpectDiskMatches();

    // Onto the Imaging list: to the head of Active, and output goes on.
    monitor->SetDisableOutput(1);
    window->TabBar(IDC_TAB_LEFT)->setCurrentIndex(1);
    Select(IDC_LIST_HELD, {1});
    Drag(IDC_LIST_HELD, 1, InWindow(List(IDC_LIST_IMAGING), QPoint(5, 5)));
    EXPECT_EQ(Ids(QUEUE_ACTIVE).front(), p[0]);
    EXPECT_EQ(monitor->m_bDisableOutput, 0);

    // The page being imaged onto Completed: aborted into Completed, output stays on; onto
    // the Active move button: back to Active, output off.
    window->TabBar(IDC_TAB_LEFT)->setCurrentIndex(0);
    ASSERT_EQ(monitor->StartImagingPage(p[0]), 1);
    Refresh();
    Drag(IDC_LIST_IMAGING, 0, InWindow(List(IDC_LIST_COMPLETED), QPoint(5, 5)));
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].pageId, p[0]);
    EXPECT_EQ(aborts[0].cancel, 1);
    EXPECT_EQ(monitor->m_bDisableOutput, 0);
    Drag(IDC_LIST_IMAGING, 0, window->Control(IDC_TO_ACTIVE)->geometry().center());
    ASSERT_EQ(aborts.size(), 2u);
    EXPECT_EQ(aborts[1].cancel, 0);
    EXPECT_EQ(monitor->m_bDisableOutput, 1);
    EXPECT_EQ(Ids(QUEUE_IMAGING), (std::vector<uint32_t>{p[0]}));  // the frame moves it
}

TEST_F(MonitorWndTest, AltAndATabsLetterPicksTheTab)
{
    Open();
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(window->TabBar(IDC_TAB_RIGHT)->currentIndex(), 1);
    EXPECT_TRUE(window->Control(IDC_LIST_SAVE)->isVisible());
    QTest::keyClick(window.get(), Qt::Key_H, Qt::AltModifier);
    EXPECT_TRUE(window->Control(IDC_LIST_HELD)->isVisible());
    QTest::keyClick(window.get(), Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(window->Control(IDC_LIST_ACTIVE)->isVisible());
    EXPECT_FALSE(window->Control(IDC_LIST_HELD)->isVisible());
}

}  // namespace
}  // namespace vq::shell::test

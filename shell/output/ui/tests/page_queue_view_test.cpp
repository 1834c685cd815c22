// The queue list view: one item per page with its page known, filled by the owner's
// refresh on its own thread, rows inserted and removed only where the pages changed, the
// sideways extent of the widest name, the end of the list kept in view, the selection.
#include "shell/output/ui/page_queue_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <thread>

#include "platform/qt/qt_message_loop.h"
#include "shell/output/page_marks.h"
#include "qt_test_support.h"
#include "queue_fixture.h"

namespace vq::shell::ui {
namespace {

using test::pump_until;

// A page that is only a name, for the view's own tests.
class NamedPage : public Page {
public:
    explicit NamedPage(std::string name) : m_name(std::move(name)) {}
    std::string GetName() const override { return m_name; }
    // Public so that a test can change the name directly, without SetName or any other code of
    // Page running.
    std::string m_name;
};

// The rows the model announces inserted and removed while the counter lives.
struct RowCounter {
    int inserted = 0;
    int removed = 0;
    QMetaObject::Connection insertions;
    QMetaObject::Connection removals;
    explicit RowCounter(QAbstractItemModel* model)
    {
        // Rows are counted, not signals: one announcement of rows 3 to 5 adds 5 - 3 + 1 = 3. The
        // lambda writes through this, so a counter has to stay where it was built; a copy would
        // not be counted into, and would cut the connections when it died.
        insertions = QObject::connect(model, &QAbstractItemModel::rowsInserted,
                                      [this](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
        removals = QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                                    [this](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    }
    // The model outlives the counter. Without the disconnect it would go on calling lambdas that
    // write into a dead object.
    ~RowCounter()
    {
        QObject::disconnect(insertions);
        QObject::disconnect(removals);
    }
};

// The output monitor's part: it refreshes a queue whenever the queue says it changed.
class QueueViewTest : public shell::test::QueueTest {
protected:
    void SetUp() override
    {
        QueueTest::SetUp();
        initActive(queue);
        // The owner given here receives the queue's change notices; its handler calls Refresh, and
        // that is what fills the view.
        queue.SetFolder(active.string(), &owner);
    }
    void TearDown() override
    {
        // The view goes first, while the queue it refers to and the base fixture's set-up are
        // still there.
        view.reset();
        QueueTest::TearDown();
    }
    // Called by the tests rather than by SetUp, so that a test can put pages in the queue while
    // there is no view yet.
    void makeView()
    {
        view = std::make_unique<CPageQueueView>(queue, nullptr);
        view->resize(160, 120);
        view->show();
    }
    // Returns the place the page took, or a negative number if the queue refused it. The default
    // position of -1 appends.
    int add(const std::string& name, int position = -1)
    {
        Page* page = makePage(pageFile(incoming, name));
        // The queue owns the page only once it has given it a place; on a negative result the page
        // is still ours and is deleted here.
        const int at = queue.InsertPage(position, page);
        if (at < 0)
            delete page;
        return at;
    }
    // Lets the owner handle what was posted.
    void settle() { pump_until([this] { return refreshes > 0; }, 200); }

    platform::QtMessageLoop loop;
    int refreshes = 0;
    std::vector<uintptr_t> codes;
    // Declared before the queue, which is given its address, so that the queue is destroyed while
    // its owner still exists. The loop it is built on comes before both for the same reason.
    platform::MessageTarget owner{loop, [this](platform::Message& m) -> intptr_t {
                                      if (m.id != CPageQueueList::WM_QUEUE_CHANGED)
                                          return 0;
                                      codes.push_back(m.wparam);
                                      // Counts the notices handled, whatever Refresh then returns,
                                      // so a test can tell how many were posted.
                                      ++refreshes;
                                      queue.Refresh();
                                      return 1;
                                  }};
    CPageQueueList queue;
    std::unique_ptr<CPageQueueView> view;
};

TEST_F(QueueViewTest, TheOwnersRefreshShowsEveryPageWithThePageAttached)
{
    makeView();
    // The third page goes in at place 0, so the order becomes jc, ja, jb. The loop is not pumped
    // between the insertions, which lets one notice stand for all three.
    ASSERT_EQ(add("ja.fax~00000011"), 0);
    ASSERT_EQ(add("jb.fax~00000012"), 1);
    ASSERT_EQ(add("jc.fax~00000013", 0), 0);
    ASSERT_TRUE(pump_until([&] { return view->count() == 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CPageQueueView::ItemPage(view->item(i)), queue.GetItem(i));
        EXPECT_EQ(view->item(i)->text().toStdString(), queue.GetItem(i)->GetName());
    }
    EXPECT_EQ(codes, std::vector<uintptr_t>{CPageQueueList::QUEUE_PAGES_CHANGED}) << "one notice for the burst";

    // RemoveAt hands the page back, here ja at place 1, and the caller deletes it. This happens
    // before the owner refreshes, so the refresh has to drop the row without reading through its
    // old page. Left are jc and jb, and row 1 is jb.
    delete queue.RemoveAt(1);
    ASSERT_TRUE(pump_until([&] { return view->count() == 2; }));
    EXPECT_EQ(CPageQueueView::ItemPage(view->item(1)), queue.GetItem(1));

    queue.RemoveAll();
    ASSERT_TRUE(pump_until([&] { return view->count() == 0; }));
    EXPECT_EQ(view->GetHorizontalExtent(), 0);
}

TEST_F(QueueViewTest, AViewSetAfterARefreshWithoutOneIsFilledByTheNext)
{
    add("ja.fax~00000011");
    add("jb.fax~00000012");
    // This refresh uses up the notice for both insertions while there is no view to fill, which is
    // why the direct Refresh after it returns false.
    ASSERT_TRUE(pump_until([&] { return refreshes == 1; }));
    EXPECT_FALSE(queue.Refresh()) << "nothing pending";

    makeView();
    ASSERT_TRUE(pump_until([&] { return view->count() == 2; }));
    // Exactly one more: the new view brings a notice of its own, although no page has changed
    // since the last refresh.
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(CPageQueueView::ItemPage(view->item(0)), queue.GetItem(0));

    // Gone again, the queue no longer reaches it.
    view.reset();
    add("jc.fax~00000013");
    // The refresh now runs with the view destroyed. If the queue still held a pointer to it, this
    // is where it would be used.
    ASSERT_TRUE(pump_until([&] { return refreshes == 3; }));
    EXPECT_EQ(queue.GetCount(), 3);
}

TEST_F(QueueViewTest, ARefreshOffTheOwnerThreadLeavesTheViewAndAsksAgain)
{
    makeView();
    // Handles the notice that comes with the new view, so that it is not mixed into the count
    // below.
    settle();
    add("ja.fax~00000011");
    // Set back after the insertion has posted its notice but before the loop runs. One notice is
    // therefore waiting at a count of 0, and the one from the worker makes 2.
    refreshes = 0;
    // The insertion's notice is waiting; a worker's refresh only posts another.
    std::thread([&] { EXPECT_FALSE(queue.Refresh()); }).join();
    // Read after the join and before any pumping: the worker's refresh has ended and the owner's
    // has not begun, so a row here could only come from the worker.
    EXPECT_EQ(view->count(), 0);
    ASSERT_TRUE(pump_until([&] { return refreshes == 2; }));
    EXPECT_EQ(view->count(), 1);
}

TEST_F(QueueViewTest, SelectedPagesReachTheQueueInListOrder)
{
    makeView();
    add("ja.fax~00000011");
    add("jb.fax~00000012");
    add("jc.fax~00000013");
    ASSERT_TRUE(pump_until([&] { return view->count() == 3; }));
    // The lower row is selected first, so a list in the order of selection would start with 0x13
    // and fail below.
    view->item(2)->setSelected(true);
    view->item(0)->setSelected(true);

    std::vector<uint32_t> ids;
    queue.GetSelectedIds(ids);
    // The ids are the hexadecimal tails of the file names: "ja.fax~00000011" gives 0x11. Rows 0
    // and 2 give 0x11 and 0x13.
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x11, 0x13}));
    std::thread([&] {
        // Read safely on a worker too; ids are looked up on the owner thread only.
        EXPECT_EQ(view->SelectedItemData().size(), 2u);
        std::vector<uint32_t> elsewhere;
        queue.GetSelectedIds(elsewhere);
        // Off the owner thread there is still one entry for each selected page, so the size stays
        // 2, but the ids are 0.
        EXPECT_EQ(elsewhere, (std::vector<uint32_t>{0, 0}));
    }).join();

    // A selected page that leaves: the rest of the selection stays with its pages.
    delete queue.RemoveAt(0);
    ASSERT_TRUE(pump_until([&] { return view->count() == 2; }));
    queue.GetSelectedIds(ids);
    // The vector still held two entries from the call above. One entry now shows that the call
    // replaces the contents and does not append to them.
    EXPECT_EQ(ids, std::vector<uint32_t>{0x13});
    std::vector<std::string> paths;
    queue.GetSelectedPaths(paths, false);
    EXPECT_EQ(paths, std::vector<std::string>{(active / "jc.fax~00000013").string()});
}

// The view over pages that are only names.
class PageViewTest : public ::testing::Test {
public:
    void SetUp() override
    {
        view.resize(160, 120);
        view.show();
    }
    void TearDown() override
    {
        // The rows point at the pages, so the view is emptied before the pages are deleted. The
        // view itself is a member and is destroyed only after this.
        view.Mirror({});
        for (Page* page : owned)
            delete page;
    }
    // The fixture keeps the page until TearDown, even when a test takes it out of its own list. A
    // pointer a test still holds, or one the view has yet to drop, therefore stays valid.
    Page* page(const std::string& name)
    {
        owned.push_back(new NamedPage(name));
        return owned.back();
    }
    // Names count from 0: pages(3) gives "Job 0", "Job 1" and "Job 2".
    std::vector<Page*> pages(int n, const std::string& prefix = "Job ")
    {
        std::vector<Page*> list;
        for (int i = 0; i < n; ++i)
            list.push_back(page(prefix + std::to_string(i)));
        return list;
    }

    CPageQueueList queue;
    // Declared after the queue it refers to, so it is destroyed before it. These tests call Mirror
    // themselves and put nothing in the queue.
    CPageQueueView view{queue, nullptr};
    std::vector<Page*> owned;
};

TEST_F(PageViewTest, ChangesTouchOnlyTheRowsWhosePagesChanged)
{
    struct Case {
        const char* what;
        // Changes the list in place; the fixture is passed in so that a case can make new pages
        // that TearDown will delete.
        std::function<void(std::vector<Page*>&, PageViewTest&)> change;
        int inserted;
        int removed;
    };
    // The cases build on one another, since the list is not restored: the size goes 1000, 1001,
    // 1000, 1001, 999, 1000 and then stays. A moved page costs one removal and one insertion, and
    // so does a swap of neighbours, as moving one of the two is enough.
    const std::vector<Case> cases = {
        {"insert at the head", [](auto& p, auto& t) { p.insert(p.begin(), t.page("New")); }, 1, 0},
        {"remove at the head", [](auto& p, auto&) { p.erase(p.begin()); }, 0, 1},
        {"insert in the middle", [](auto& p, auto& t) { p.insert(p.begin() + 700, t.page("Mid")); }, 1, 0},
        {"remove two apart", [](auto& p, auto&) { p.erase(p.begin() + 900), p.erase(p.begin() + 10); }, 0, 2},
        {"append", [](auto& p, auto& t) { p.push_back(t.page("Last")); }, 1, 0},
        {"last page to the head", [](auto& p, auto&) { std::rotate(p.begin(), p.end() - 1, p.end()); }, 1, 1},
        {"two pages swapped", [](auto& p, auto&) { std::swap(p[3], p[4]); }, 1, 1},
        {"head replaced", [](auto& p, auto& t) { p[0] = t.page("Other"); }, 1, 1},
        {"nothing", [](auto&, auto&) {}, 0, 0},
    };
    std::vector<Page*> list = pages(1000);
    EXPECT_TRUE(view.Mirror(list));
    for (const Case& c : cases) {
        view.clearSelection();
        // No case inserts, removes or moves the page at row 500 itself, so its selection has to
        // survive each of them.
        view.item(500)->setSelected(true);
        // Remembered by page and not by row, because the row may shift: after the insertion at the
        // head the page is at 501.
        const Page* selected = CPageQueueView::ItemPage(view.item(500));
        // Kept to compare addresses only. Some of these items may be gone after the mirror, so
        // they must not be read through.
        std::vector<QListWidgetItem*> items;
        for (int i = 0; i < view.count(); ++i)
            items.push_back(view.item(i));

        std::vector<Page*> before = list;
        c.change(list, *this);
        // Built after the list is changed and just before Mirror, and gone at the end of the
        // round, so each case counts its own rows only.
        RowCounter rows(view.model());
        // Mirror reports whether it changed anything; the case "nothing" expects false.
        EXPECT_EQ(view.Mirror(list), c.inserted + c.removed > 0) << c.what;
        EXPECT_EQ(rows.inserted, c.inserted) << c.what;
        EXPECT_EQ(rows.removed, c.removed) << c.what;

        ASSERT_EQ(view.count(), static_cast<int>(list.size())) << c.what;
        int kept = 0;
        for (int i = 0; i < view.count(); ++i) {
            ASSERT_EQ(CPageQueueView::ItemPage(view.item(i)), list[static_cast<size_t>(i)]) << c.what << " row " << i;
            ASSERT_EQ(view.item(i)->text().toStdString(), list[static_cast<size_t>(i)]->GetName());
            // Adds 1 when the row's item existed before the mirror. With one page inserted at the
            // head of 1000 there are 1001 rows, and 1001 - 1 = 1000 of them must be old items.
            kept += std::count(items.begin(), items.end(), view.item(i)) > 0;
        }
        EXPECT_EQ(kept, static_cast<int>(list.size()) - c.inserted) << c.what << ": the other items stay";
        EXPECT_EQ(view.SelectedItemData(), std::vector<const Page*>{selected}) << c.what;
    }
}

TEST_F(PageViewTest, ARenamedPageIsRenamedInPlace)
{
    std::vector<Page*> list = pages(5);
    view.Mirror(list);
    QListWidgetItem* item = view.item(2);
    // The cast holds because page() makes nothing but NamedPage. No setter runs, so the view can
    // learn of the new name only by asking this page again at the next mirror.
    static_cast<NamedPage*>(list[2])->m_name = "Renamed job";
    RowCounter rows(view.model());
    EXPECT_TRUE(view.Mirror(list));
    EXPECT_EQ(view.item(2), item);
    EXPECT_EQ(item->text(), QStringLiteral("Renamed job"));
    EXPECT_EQ(rows.inserted + rows.removed, 0);
    // The new name was stored with the row, so a second mirror of the same list finds nothing to
    // do.
    EXPECT_FALSE(view.Mirror(list));
}

// Plain pages are asked for their names only after some page renamed itself: every way a
// page takes a new name is seen, among many pages that did not change.
TEST_F(PageViewTest, APlainPageRenamedAnyWayIsRenamedInPlace)
{
    struct Case {
        const char* what;
        std::function<void(Page&)> rename;
    };
    const std::vector<Case> cases = {
        {"named", [](Page& p) { p.SetName("Named again"); }},
        {"copied over", [](Page& p) {
             // The page takes its new name by assignment; SetName runs on the other page, never on
             // this one.
             Page other;
             other.SetName("Copied name");
             p = other;
         }},
        {"reset", [](Page& p) { p.Reset(); }},
    };
    // These pages belong to the test and die with it, before TearDown, hence the empty mirror at
    // the end.
    std::vector<std::unique_ptr<Page>> plain;
    std::vector<Page*> list;
    for (int i = 0; i < 300; ++i) {
        plain.push_back(std::make_unique<Page>());
        plain.back()->SetName("Plain " + std::to_string(i));
        list.push_back(plain.back().get());
    }
    EXPECT_TRUE(view.Mirror(list));
    // Sets the starting point: without a rename the mirror reports no change, so a true below
    // comes from the case's own rename.
    EXPECT_FALSE(view.Mirror(list)) << "nothing changed";
    for (const Case& c : cases) {
        // The same row is renamed by each case in turn, and its item has to be the same object
        // before and after.
        QListWidgetItem* item = view.item(250);
        c.rename(*list[250]);
        RowCounter rows(view.model());
        EXPECT_TRUE(view.Mirror(list)) << c.what;
        EXPECT_EQ(view.item(250), item) << c.what;
        EXPECT_EQ(item->text().toStdString(), list[250]->GetName()) << c.what;
        EXPECT_EQ(rows.inserted + rows.removed, 0) << c.what;
        EXPECT_FALSE(view.Mirror(list)) << c.what << ": asked again, nothing changed";
    }
    view.Mirror({});
}

// A row shows the page's name, with the note of a page filed with an error and what its
// marks say in short (maybe on film, on film and not filed, its client not told); the page
// behind a row is the one at its place in the queue, and an item of another list has none.
TEST_F(PageViewTest, RowsShowTheNameWithTheNoteOfAFailedPage)
{
    struct Case {
        const char* name;
        int status;
        const char* note;
        const char* shown;
        PageMarks marks = {};
    };
    // The note appears only with the error status and only if it is not empty, so "Not failed"
    // hides its note and "No note" gets no empty brackets. The marks do not depend on the status
    // and follow the note: "Cut  (Cut)  (maybe on film)". Film begun and maybe on film read the
    // same.
    const Case cases[] = {
        {"Plain", PAGE_STATUS_ERROR, "Plate punch failed", "Plain  (Plate punch failed)"},
        {"No note", PAGE_STATUS_ERROR, "", "No note"},
        {"Not failed", PAGE_STATUS_COMPLETED, "A note", "Not failed"},
        {"Maybe", PAGE_STATUS_ACTIVE, "", "Maybe  (maybe on film)", {FilmMark::kMayBeOnFilm, UntoldMark::kNone, 1}},
        {"Untold", PAGE_STATUS_HELD, "", "Untold  (client not told)", {FilmMark::kNone, UntoldMark::kNotTold, 1}},
        {"Maybe read", PAGE_STATUS_HELD, "", "Maybe read  (client may not know)",
         {FilmMark::kNone, UntoldMark::kMayNotHaveRead, 1}},
        {"Cut", PAGE_STATUS_ERROR, "Cut", "Cut  (Cut)  (maybe on film)", {FilmMark::kFilmBegun, UntoldMark::kNone, 1}},
        {"Filmed", PAGE_STATUS_HELD, "", "Filmed  (on film, not filed)", {FilmMark::kOnFilm, UntoldMark::kNone, 1}},
    };
    std::vector<std::unique_ptr<Page>> plain;
    std::vector<Page*> list;
    for (const Case& c : cases) {
        plain.push_back(std::make_unique<Page>());
        plain.back()->SetName(c.name);
        plain.back()->SetStatus(c.status);
        plain.back()->SetNote(c.note);
        plain.back()->SetMarks(c.marks);
        list.push_back(plain.back().get());
    }
    // A page of a derived class, put last, to show that its note is added to the overridden name
    // by the same rule.
    list.push_back(page("Named"));
    list.back()->SetStatus(PAGE_STATUS_ERROR);
    list.back()->SetNote("Cut");
    view.Mirror(list);
    const int named = static_cast<int>(std::size(cases));
    ASSERT_EQ(view.count(), named + 1);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(view.item(static_cast<int>(i))->text().toStdString(), cases[i].shown) << cases[i].name;
    EXPECT_EQ(view.item(named)->text(), QStringLiteral("Named  (Cut)"));
    for (int i = 0; i <= named; ++i)
        EXPECT_EQ(CPageQueueView::ItemPage(view.item(i)), list[static_cast<size_t>(i)]);
    // Marked or cleared since it was shown, a plain page's row says so at the next mirror.
    list[2]->SetMarks({FilmMark::kMayBeOnFilm, UntoldMark::kNone, 1});
    // Clearing is a change too: the row goes from "Maybe  (maybe on film)" back to the bare name.
    list[3]->SetMarks({});
    EXPECT_TRUE(view.Mirror(list));
    EXPECT_EQ(view.item(2)->text(), QStringLiteral("Not failed  (maybe on film)"));
    EXPECT_EQ(view.item(3)->text(), QStringLiteral("Maybe"));

    QListWidget other;
    other.addItem("Plain");
    EXPECT_EQ(CPageQueueView::ItemPage(other.item(0)), nullptr);
    EXPECT_EQ(CPageQueueView::ItemPage(nullptr), nullptr);
    // The plain pages are locals of this test, so the rows that point at them are dropped before
    // they go.
    view.Mirror({});
}

TEST_F(PageViewTest, TheListScrollsSidewaysAsFarAsTheWidestName)
{
    const std::string wide(60, 'W');
    std::vector<Page*> list = pages(3);
    view.Mirror(list);
    int widest = 0;
    for (const Page* p : list)
        widest = std::max(widest, view.GetTextWidth(QString::fromStdString(p->GetName())));
    EXPECT_EQ(view.GetHorizontalExtent(), widest);
    // The extent is right as soon as Mirror returns, but the scroll bar takes its range when the
    // list is laid out, which waits for the event loop.
    QApplication::processEvents();
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0) << "short names fit";

    list.insert(list.begin() + 1, page(wide));
    view.Mirror(list);
    const int wideWidth = view.GetTextWidth(QString::fromStdString(wide));
    EXPECT_EQ(view.GetHorizontalExtent(), wideWidth);
    QApplication::processEvents();
    // A name 600 wide in a viewport of 150 needs a range of at least 600 - 150 = 450.
    EXPECT_GE(view.horizontalScrollBar()->maximum(), wideWidth - view.viewport()->width());
    // Scrolled all the way, the name's end is in view.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    // The item's rectangle is in viewport coordinates, already moved left by the scrolling. The
    // last 1 is there because QRect::right() is left + width - 1.
    EXPECT_GE(view.visualItemRect(view.item(1)).right(), wideWidth - view.horizontalScrollBar()->maximum() - 1);

    list.erase(list.begin() + 1);
    view.Mirror(list);
    // The extent has to shrink again when the widest page leaves, so keeping only the largest
    // width ever seen would not do.
    EXPECT_EQ(view.GetHorizontalExtent(), widest);
    QApplication::processEvents();
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);

    // A larger font measures every name again.
    QFont font = view.font();
    // A font sized in pixels has a point size of -1, which cannot be scaled, so its pixel size is
    // scaled instead.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 3);
    else
        font.setPixelSize(font.pixelSize() * 3);
    view.setFont(font);
    // No Mirror runs between setFont and this line: the change of font alone must renew the
    // extent.
    EXPECT_GT(view.GetHorizontalExtent(), widest);
}

TEST_F(PageViewTest, NamesMeasureAsTheListDrawsThem)
{
    // Latin-1 names are summed from their characters' advances: never short of the drawn
    // text, wider only by what kerning takes away. Other scripts are shaped.
    const QFontMetrics metrics(view.font());
    for (const char* name : {"Job 7", "Brochure 0042 spring catalogue p12", "AVATAR Wave To", "Überschrift Ä ß é",
                             "Ζήτα 日本語 page"}) {
        const QString text = QString::fromUtf8(name);
        const int drawn = metrics.horizontalAdvance(text);
        // One pixel is allowed for rounding. Any shorter, and the end of a name could not be
        // scrolled into view.
        EXPECT_GE(view.GetTextWidth(text), drawn - 1) << name;
        // The allowance above the drawn width is one pixel per character: "Job 7" may measure up
        // to 5 more.
        EXPECT_LE(view.GetTextWidth(text), drawn + text.size()) << name;
    }
    const QString greek = QString::fromUtf8("Ζήτα");
    // No character here is in Latin-1, so the width comes from shaping and has to match exactly.
    EXPECT_EQ(view.GetTextWidth(greek), metrics.horizontalAdvance(greek));
}

TEST_F(PageViewTest, AViewShowingTheEndKeepsShowingIt)
{
    // Far more rows than fit in a view 120 high, so the top and the end cannot be in view
    // together.
    std::vector<Page*> list = pages(100);
    view.Mirror(list);
    QApplication::processEvents();
    // Pending layout is handled first, as the rectangles are stale until then. The last row counts
    // as shown only if its top and its bottom are both inside the viewport.
    auto last_row_shown = [&] {
        QApplication::processEvents();
        const QRect last = view.visualItemRect(view.item(view.count() - 1));
        return last.bottom() <= view.viewport()->height() && last.top() >= 0;
    };
    auto top_row = [&] { return view.verticalScrollBar()->value(); };

    // At the top the view stays at the top.
    list.push_back(page("At the top"));
    view.Mirror(list);
    EXPECT_EQ(top_row(), 0);
    EXPECT_FALSE(last_row_shown());

    view.scrollToBottom();
    ASSERT_TRUE(last_row_shown());
    // Repeated, because each addition relies on the one before having left the view at the end.
    for (int i = 0; i < 3; ++i) {
        list.push_back(page("Later " + std::to_string(i)));
        view.Mirror(list);
        EXPECT_TRUE(last_row_shown()) << i;
    }

    // With a selection the view stays where it is.
    view.item(view.count() - 2)->setSelected(true);
    // The end is still in view here, so it is the selection alone that keeps the view from
    // following the new page.
    const int top = top_row();
    list.push_back(page("Selected"));
    view.Mirror(list);
    EXPECT_EQ(top_row(), top);
    EXPECT_FALSE(last_row_shown());
}

TEST_F(PageViewTest, NamesDrawAsTheStyleDrawsThem)
{
    // The view draws each name from text shaped once; every row must look as the style
    // itself draws it, whatever its state, and a row too narrow for its name is elided.
    const std::vector<Page*> list = {page("Brochure 0042 spring catalogue p12"), page("<b>not bold</b> & co"),
                                     page("Ζήτα 日本語 page"), page("Überschrift Ä ß é")};
    view.Mirror(list);
    QApplication::processEvents();
    // The cast gives null if the delegate is not derived from QStyledItemDelegate, and the
    // comparison below needs that base.
    auto* delegate = qobject_cast<QStyledItemDelegate*>(view.itemDelegate());
    ASSERT_NE(delegate, nullptr);

    struct Case {
        const char* what;
        QStyle::State state;
        int width;  // 0: the row's own
    };
    const QStyle::State normal = QStyle::State_Enabled | QStyle::State_Active;
    const Case cases[] = {
        {"plain", normal, 0},
        {"selected", normal | QStyle::State_Selected, 0},
        {"selected with focus", normal | QStyle::State_Selected | QStyle::State_HasFocus, 0},
        {"inactive window", QStyle::State_Enabled | QStyle::State_Selected, 0},
        {"disabled", QStyle::State_None, 0},
        {"too narrow", normal, 40},
    };
    auto draw = [&](const QStyleOptionViewItem& option, const QModelIndex& index, bool own) {
        // The image is 4 larger than the row each way, leaving a margin of 2 on every side, so
        // paint that spills over the row's edge is compared too.
        QImage image(option.rect.size() + QSize(4, 4), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        // Moves the row to (2, 2) wherever it lies in the list: for a row at (0, 40) the shift is
        // (2, -38).
        painter.translate(-option.rect.topLeft() + QPoint(2, 2));
        // The first call is virtual and reaches the view's own delegate; the second names the base
        // class and so bypasses that override, which gives the drawing to compare with.
        if (own)
            delegate->paint(&painter, option, index);
        else
            delegate->QStyledItemDelegate::paint(&painter, option, index);
        return image;
    };
    // Selections over the whole row (as this style draws them) and over the name only.
    for (const bool wholeRow : {true, false}) {
        for (const Case& c : cases) {
            for (int row = 0; row < view.count(); ++row) {
                const QModelIndex index = view.model()->index(row, 0);
                QStyleOptionViewItem option;
                // Has to come first: initFrom fills in the state, the rectangle and more from the
                // widget, and the lines below replace those with the case's values.
                option.initFrom(&view);
                option.widget = &view;
                option.font = view.font();
                option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
                option.textElideMode = Qt::ElideRight;
                option.state = c.state;
                option.showDecorationSelected = wholeRow;
                option.rect = view.visualRect(index);
                if (c.width > 0)
                    option.rect.setWidth(c.width);
                // QImage compares pixel by pixel, so a shift of one pixel or another shade fails.
                EXPECT_EQ(draw(option, index, true), draw(option, index, false)) << c.what << ", row " << row << (wholeRow ? ", whole row" : "");
            }
        }
    }
}

}  // namespace
}  // namespace vq::shell::ui

// The General and Layer property pages, driven as a user drives them (offscreen) on a
// control reached only through a recording IDispatch: what they show, what Apply calls
// and in which order, validation, drag reordering, the colour, folder and Reset dialogs,
// the sheet of the "Properties" command, the module's page classes and the colour set.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>

#include "control_fixture.h"
#include "fake_setup_dialogs.h"
#include "modal_helper.h"
#include "platform/com/activation.h"
#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/guid.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "tintscope/property_pages.h"
#include "tintscope/ui/color_swatch_button.h"
#include "tintscope/ui/scope_frame.h"
#include "tintscope/ui/scope_view.h"

namespace vq::tintscope::test {
namespace {

using harness::testing::when_modal;

// Forwards to the control and keeps every call the pages make, by member name.
class RecordingDispatch final : public p::ObjectBase<RecordingDispatch, p::IDispatch> {
public:
    // One Invoke as the page made it. The flags are the DISPATCH_ bits exactly as passed, so a
    // property put and a method call can be told apart afterwards.
    struct Call {
        std::string name;
        uint16_t flags;
        std::vector<std::string> args;  // as text, declaration order; arrays as "[a,b,...]"
    };

    explicit RecordingDispatch(p::IDispatch* inner) : inner_(inner) {}

    p::HRESULT GetTypeInfoCount(uint32_t* count) override { return inner_->GetTypeInfoCount(count); }
    p::HRESULT GetTypeInfo(uint32_t index, p::LCID locale, p::ITypeInfo** info) override
    {
        return inner_->GetTypeInfo(index, locale, info);
    }
    p::HRESULT GetIDsOfNames(const p::IID& reserved, p::OLECHAR** names, uint32_t count, p::LCID locale,
                             p::DISPID* ids) override
    {
        // The control resolves the name first, and only a name it knows is remembered. ids[0] is
        // the member itself; further names in the array are those of its parameters, so they are
        // left out of the map.
        const p::HRESULT hr = inner_->GetIDsOfNames(reserved, names, count, locale, ids);
        if (p::succeeded(hr) && count > 0)
            names_[ids[0]] = p::wide_to_ansi(names[0]);
        return hr;
    }
    p::HRESULT Invoke(p::DISPID member, const p::IID& reserved, p::LCID locale, uint16_t flags,
                      p::DISPPARAMS* params, p::VARIANT* result, p::EXCEPINFO* exception, uint32_t* arg_error) override
    {
        // Invoke carries only the DISPID, so the name comes from the earlier GetIDsOfNames on this
        // object. A DISPID never looked up here is recorded with an empty name.
        Call call{names_[member], flags, {}};
        // DISPPARAMS holds its arguments last first, so the loop runs from cArgs - 1 down to 0 to
        // restore declaration order. A call of ArrangeLayers is thus kept as "0" and then the
        // array. Null params count as no arguments.
        for (uint32_t i = params ? params->cArgs : 0; i-- > 0;)
            call.args.push_back(AsText(params->rgvarg[i]));
        // Recorded before it is forwarded, so a call that the control rejects is in the list too.
        calls.push_back(call);
        return inner_->Invoke(member, reserved, locale, flags, params, result, exception, arg_error);
    }

    // The calls other than reads.
    std::vector<Call> Changes() const
    {
        // Reads arrive in two forms: property gets, known by their flag, and methods such as
        // GetLayerColor, which only their "Get" prefix gives away. What passes both tests is kept
        // in call order, which the tests compare.
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.flags != p::DISPATCH_PROPERTYGET && c.name.rfind("Get", 0) != 0)
                out.push_back(c);
        return out;
    }

    // Public so that a test can clear it just before the step it measures; otherwise the calls of
    // earlier steps are still in Changes().
    std::vector<Call> calls;

private:
    static std::string AsText(const p::VARIANT& v)
    {
        // Arrays of 32-bit integers are written out element by element between their real bounds:
        // 1, 0, 2 gives "[1,0,2]". The starting bounds 0 and -1 describe an empty array, which
        // gives "[]".
        if (v.vt == (p::VT_ARRAY | p::VT_I4)) {
            int32_t lower = 0, upper = -1;
            p::SafeArrayGetLBound(v.parray, 1, &lower);
            p::SafeArrayGetUBound(v.parray, 1, &upper);
            std::string text = "[";
            for (int32_t i = lower; i <= upper; ++i) {
                int32_t e = 0;
                p::SafeArrayGetElement(v.parray, &i, &e);
                text += (i > lower ? "," : "") + std::to_string(e);
            }
            return text + "]";
        }
        if (v.vt == p::VT_BSTR)
            return p::wide_to_ansi(p::bstr_view(v.bstrVal));
        // Remaining types are coerced to a 32-bit integer, so a page may pass a short or a long
        // and the text is the same. The target must be initialised first because VariantChangeType
        // clears what it holds, and an integer needs no clearing afterwards.
        p::VARIANT l;
        p::VariantInit(&l);
        p::VariantChangeType(&l, &v, 0, p::VT_I4);
        return std::to_string(l.lVal);
    }

    p::ComPtr<p::IDispatch> inner_;
    // Filled by GetIDsOfNames and read by Invoke. It outlives a clearing of the calls, so a page
    // that caches its DISPIDs is still recorded by name.
    std::map<p::DISPID, std::string> names_;
};

// Puts the recorder between the pages and the control. The helpers of the base class know nothing
// of the recorder, so what a test sets or reads through them does not appear among the recorded
// calls.
class PropertyPagesTest : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        recorder = p::make_com<RecordingDispatch>(dispatch.get());
    }
    void TearDown() override
    {
        // The order matters: the sheet takes its pages with it, and they work on the recorder,
        // which in turn forwards to the control that the base class tears down last.
        sheet.reset();
        recorder = nullptr;
        ControlTest::TearDown();
    }

    // The sheet with both pages on the recorder, shown.
    void ShowSheet()
    {
        // The pages are created without a parent and handed to the sheet, whose tab widget owns
        // them from then on. The two raw pointers are good only until the sheet is reset.
        general = new CtintscopePropPage(recorder.get(), nullptr);
        layer = new CLayerPpg(recorder.get(), nullptr);
        // Load reads the control's state into the page, so a test has to prepare the control
        // before it calls ShowSheet.
        general->Load();
        layer->Load();
        sheet = std::make_unique<PropertySheet>(std::vector<ScopePage*>{general, layer}, nullptr);
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        // Drops the reads that Load has just made, so the record starts with what the user does.
        recorder->calls.clear();
    }
    void ShowTab(ScopePage* page) { sheet->Tabs()->setCurrentWidget(page); }
    void ClickApply()
    {
        // A click on a disabled button does nothing, so the check also proves that the edits
        // before it marked the sheet as changed.
        ASSERT_TRUE(sheet->ApplyButton()->isEnabled());
        QTest::mouseClick(sheet->ApplyButton(), Qt::LeftButton);
    }
    void TypeInto(QLineEdit* edit, const QString& text)
    {
        // Real key presses take the same way as a user's typing, past any validator and with the
        // edit signals that setText would not send. Selecting everything first makes the new text
        // replace the old.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // Picks a combo item with the keyboard, as a user does.
    void Choose(QComboBox* combo, int item)
    {
        // Steps one item at a time, so the items in between are selected on the way. The item must
        // exist in the combo: past either end the index stops moving and the loop would not
        // finish.
        combo->setFocus();
        while (combo->currentIndex() < item)
            QTest::keyClick(combo, Qt::Key_Down);
        while (combo->currentIndex() > item)
            QTest::keyClick(combo, Qt::Key_Up);
    }
    // The point is in viewport coordinates, which is why the drag below sends its events to the
    // viewport and not to the list. The list must be laid out, so tests switch to its tab first.
    QPoint CellCentre(int row, int column)
    {
        LayerList* list = layer->List();
        return list->visualRect(list->model()->index(row, column)).center();
    }
    // Press, one move and release, all in one column; the column decides which view is rearranged,
    // 0 for the overview and 1 for the details. Equal rows make it a plain click.
    void DragRow(int column, int from, int to)
    {
        QWidget* viewport = layer->List()->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, CellCentre(from, column));
        QTest::mouseMove(viewport, CellCentre(to, column));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, CellCentre(to, column));
    }
    // Black and cyan in the overview and the first detail, with their job names.
    void OpenTwoLayers()
    {
        FileOptions k, c;
        k.pageName = "1. Black plate";
        c.colorName = "Cyan";
        c.pageName = "1. Cyan plate";
        const fs::path kf = Write("k.tif", SolidPlate(32, 16, 1, 1), k);
        const fs::path cf = Write("c.tif", SolidPlate(32, 16, 1, 0), c);
        // Each view is filled on its own, black in slot 0 and cyan in slot 1, so that the two can
        // later be arranged independently. The expected -1 is the automation value for true.
        for (int view : {View, DetailView}) {
            EXPECT_EQ(Method("AddLayerByName", {Text(kf.string()), Long(view), Long(0)}), -1);
            EXPECT_EQ(Method("AddLayerByName", {Text(cf.string()), Long(view), Long(1)}), -1);
        }
    }

    p::ComPtr<RecordingDispatch> recorder;
    std::unique_ptr<PropertySheet> sheet;
    // Borrowed from the sheet, which deletes them; null until ShowSheet has run.
    CtintscopePropPage* general = nullptr;
    CLayerPpg* layer = nullptr;
};

TEST(DisplayModeComboTest, MapsBothWays)
{
    // Item -1, a combo with nothing selected, counts as the first item and gives mode 1.
    const std::pair<int, int> toMode[] = {{-1, 1}, {0, 1}, {1, 2}, {2, 6}, {3, 3}, {4, 7}};
    for (auto [item, mode] : toMode)
        EXPECT_EQ(DisplayModeOfItem(item), mode) << item;
    // Several modes share an item: 0 and 1 give item 0, 4 and 6 give item 2, and 5, 7 and 8 give
    // item 4. Going from item to mode and back returns the same item, but mode 4 comes back as 6
    // by way of item 2.
    const std::pair<int, int> toItem[] = {{0, 0}, {1, 0}, {2, 1}, {3, 3}, {4, 2}, {6, 2}, {5, 4}, {7, 4}, {8, 4}};
    for (auto [mode, item] : toItem)
        EXPECT_EQ(ItemOfDisplayMode(mode), item) << mode;
}

// Without a window the control keeps positions as given (no image to scroll within).
TEST_F(PropertyPagesTest, GeneralPageShowsAndAppliesThroughTheControlsProperties)
{
    Put("DisplayMode", Long(4));  // reads back 6: "Two Details"
    Put("ViewScaleMode", Long(2));
    Put("Detail1Left", Long(120));
    ShowSheet();
    EXPECT_EQ(general->ModeCombo()->currentText(), "Two Details");
    EXPECT_EQ(general->ScaleCombo()->currentText(), "Fit Height");
    EXPECT_EQ(general->Field(CtintscopePropPage::IDC_DETAIL1_LEFT)->text(), "120");
    EXPECT_EQ(general->Field(CtintscopePropPage::IDC_VIEW_SIZE)->text(), "50");
    // Filling the fields during Load must not count as a change, or Apply would be enabled on a
    // page nobody has touched.
    EXPECT_FALSE(sheet->ApplyButton()->isEnabled());

    // The largest position the page accepts; one more is refused, as the next test shows.
    TypeInto(general->Field(CtintscopePropPage::IDC_VIEW_LEFT), "500000");
    // Unlike the detail size, which the page refuses at 101, the view size goes to the control as
    // typed. The 250 therefore arrives there and reads back as 100.
    TypeInto(general->Field(CtintscopePropPage::IDC_VIEW_SIZE), "250");
    Choose(general->ModeCombo(), 3);  // "View & One Detail"
    Choose(general->ScaleCombo(), 3);
    ClickApply();
    EXPECT_EQ(GetLong("ViewLeft"), 500000);
    EXPECT_EQ(GetLong("ViewWidth"), 100);  // the property clamps, not the page
    EXPECT_EQ(GetLong("DisplayMode"), 3);
    EXPECT_EQ(GetLong("ViewScaleMode"), 3);
    EXPECT_EQ(GetLong("Detail1Left"), 120);
    EXPECT_FALSE(sheet->ApplyButton()->isEnabled());
    // Every exchange went by name through the dispatch interface.
    std::vector<std::string> puts;
    // All the fields are written, changed or not: Detail1Left is put again although only four
    // controls were edited. The two combos come last, with the scale before the mode.
    for (const auto& c : recorder->Changes()) {
        EXPECT_EQ(c.flags, p::DISPATCH_PROPERTYPUT) << c.name;
        puts.push_back(c.name);
    }
    EXPECT_EQ(puts, (std::vector<std::string>{"ViewLeft", "ViewTop", "ViewWidth", "Detail1Left", "Detail1Top",
                                              "DetailHeight", "Detail2Left", "Detail2Top", "ViewScaleMode",
                                              "DisplayMode"}));

    // "Two Details" sets DisplayMode 6.
    Choose(general->ModeCombo(), 2);
    ClickApply();
    EXPECT_EQ(GetLong("DisplayMode"), 6);
}

TEST_F(PropertyPagesTest, GeneralPageRefusesValuesOutOfRange)
{
    ShowSheet();
    // One value just past each limit and one that is no number at all, which gets a message
    // without a range.
    const struct {
        int id;
        const char* text;
        const char* message;
    } cases[] = {
        {CtintscopePropPage::IDC_DETAIL2_TOP, "500001", "Please enter an integer between 0 and 500000."},
        {CtintscopePropPage::IDC_VIEW_TOP, "-1", "Please enter an integer between 0 and 500000."},
        {CtintscopePropPage::IDC_DETAIL_SIZE, "101", "Please enter an integer between 0 and 100."},
        {CtintscopePropPage::IDC_DETAIL1_LEFT, "abc", "Please enter an integer."},
    };
    for (const auto& c : cases) {
        QLineEdit* field = general->Field(c.id);
        const QString before = field->text();
        TypeInto(field, c.text);
        // A valid edit made beside the bad one. If Apply wrote fields as it checked them, this 7
        // could reach the control before the refusal; ViewLeft staying 0 shows that it does not.
        // It also takes the focus off the bad field, so the focus check below proves that Apply
        // moved it back.
        TypeInto(general->Field(CtintscopePropPage::IDC_VIEW_LEFT), "7");
        QString shown;
        // Set up before the click, because the message box blocks inside Apply and has to be
        // answered from within its own event loop.
        when_modal<QMessageBox>([&](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
        recorder->calls.clear();
        ClickApply();
        EXPECT_EQ(shown, c.message) << c.text;
        // Nothing reached the control, the page keeps its changes and the focus is on the field.
        EXPECT_TRUE(recorder->Changes().empty()) << c.text;
        EXPECT_EQ(GetLong("ViewLeft"), 0);
        EXPECT_TRUE(general->IsDirty());
        EXPECT_EQ(sheet->focusWidget(), field) << c.text;
        // Restores a valid value, so that the next round is refused for its own field and not for
        // this one.
        TypeInto(field, before);
    }
}

TEST_F(PropertyPagesTest, LayerPageShowsTheLayersAndApplyWithoutMovesArrangesNothing)
{
    Embed();
    OpenTwoLayers();
    // Row 1, cyan, is disabled and slot 2 recoloured before the sheet loads, so the page has
    // something other than defaults to show.
    Method("SetEnableLayer", {Long(1), Long(0)});
    Method("SetLayerColor", {Long(2), Long(0x123456)});
    ShowSheet();
    ShowTab(layer);
    LayerList* list = layer->List();
    EXPECT_EQ(list->topLevelItem(0)->text(0), "1. Black plate");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "1. Cyan plate");
    EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(layer->Swatch(2)->Color(), 0x123456);
    // Colours are in OLE order, blue in the high byte: 0xFFFF00 has full blue and green and no
    // red, which is cyan.
    EXPECT_EQ(layer->Swatch(1)->Color(), 0xFFFF00);

    // Toggling the state image of row 1 back on marks the page; Apply goes in its order.
    list->setFocus();
    // The space key toggles the check box of the current item, so the row has to be made current,
    // in the column that carries the box.
    list->setCurrentItem(list->topLevelItem(1), 0);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(list->topLevelItem(1)->checkState(0), Qt::Checked);
    ClickApply();
    std::vector<std::string> names;
    for (const auto& c : recorder->Changes())
        names.push_back(c.name);
    // With the eight slots this makes 17 calls: the folder, then the enable and colour calls slot
    // by slot, empty slots included. ArrangeLayers is absent because no row was moved.
    std::vector<std::string> expected = {"SpotColorPath"};
    for (int n = 0; n < kLayerSlots; ++n) {
        expected.push_back("SetEnableLayer");
        expected.push_back("SetLayerColor");
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(Method("GetEnableLayer", {Long(1)}), -1);
    EXPECT_EQ(Method("GetLayerColor", {Long(2)}), 0x123456);
}

TEST_F(PropertyPagesTest, DraggingRowsArrangesTheLayersOfThatView)
{
    Embed();
    OpenTwoLayers();
    ShowSheet();
    ShowTab(layer);
    // The overview's column: black goes below cyan.
    DragRow(0, 0, 1);
    // Each entry is the old slot now shown at that position: 1 first means that what was in slot 1
    // moved to the top. The detail order stays as it was, since the drag was in the overview's
    // column.
    EXPECT_EQ(layer->ViewOrder(), (std::vector<int>{1, 0, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(layer->DetailOrder(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(layer->List()->topLevelItem(0)->text(0), "1. Cyan plate");
    EXPECT_TRUE(layer->IsDirty());
    ClickApply();
    const auto changes = recorder->Changes();
    // Guards the indexing that follows; an empty list would otherwise be read past its end.
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes[0].name, "ArrangeLayers");
    // The first argument is the view, 0 for the overview and 1 for the details, and the second the
    // whole order of eight, not only the rows that moved.
    EXPECT_EQ(changes[0].args, (std::vector<std::string>{"0", "[1,0,2,3,4,5,6,7]"}));
    EXPECT_EQ(changes[1].name, "SpotColorPath");
    // Asks the control itself: the overview has cyan on top while the details still begin with
    // black.
    EXPECT_EQ(GetText("GetLayerName", {Long(View), Long(0)}), "1. Cyan plate");
    EXPECT_EQ(GetText("GetLayerName", {Long(DetailView), Long(0)}), "1. Black plate");
    // The page shows the control as it is now, in order again.
    EXPECT_EQ(layer->ViewOrder(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(layer->List()->topLevelItem(0)->text(0), "1. Cyan plate");

    // The details' column arranges the details only.
    recorder->calls.clear();
    DragRow(1, 1, 0);
    ClickApply();
    const auto second = recorder->Changes();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0].args, (std::vector<std::string>{"1", "[1,0,2,3,4,5,6,7]"}));
    // Just one arrangement is sent: the overview's order went back to 0 to 7 after the first
    // Apply, so it is not arranged a second time.
    EXPECT_NE(second[1].name, "ArrangeLayers");
    EXPECT_EQ(GetText("GetLayerName", {Long(DetailView), Long(0)}), "1. Cyan plate");

    // A press and release on the same row moves nothing.
    DragRow(0, 2, 2);
    EXPECT_FALSE(layer->IsDirty());
}

TEST_F(PropertyPagesTest, SwatchFolderAndResetDialogs)
{
    Embed();
    ShowSheet();
    ShowTab(layer);
    // The colour dialog opens on the swatch's colour; a new choice repaints and marks.
    QColor offered;
    // The handler has to be in place before the click, since the click does not return until the
    // dialog is closed.
    when_modal<QColorDialog>([&](QColorDialog* dialog) {
        offered = dialog->currentColor();
        dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
        dialog->accept();
    });
    QTest::mouseClick(layer->Swatch(3), Qt::LeftButton);
    EXPECT_EQ(offered, QColor(255, 255, 0));  // yellow, OLE 0x00FFFF
    // The choice of red 0x12, green 0x34 and blue 0x56 is stored with blue in the high byte, hence
    // 0x563412.
    EXPECT_EQ(layer->Swatch(3)->Color(), 0x563412);
    EXPECT_TRUE(layer->IsDirty());
    // Checks the painted pixels as well, since a stored colour alone does not show that the button
    // was redrawn.
    const QImage face = layer->Swatch(3)->grab().toImage();
    EXPECT_EQ(face.pixelColor(face.width() / 2, face.height() / 2), QColor(0x12, 0x34, 0x56));

    // "..." runs the harness's folder browser on the edit's folder.
    harness::testing::FakeDirectoryBrowser browser;
    browser.Choose((dir / "spots/").string());
    fs::create_directories(dir / "spots");
    // The typed folder has to turn up as the browser's starting folder, which shows that the page
    // passes the current text of the edit and not the value it loaded.
    TypeInto(layer->SpotPath(), QString::fromStdString(dir.string()));
    QTest::mouseClick(layer->BrowseButton(), Qt::LeftButton);
    ASSERT_EQ(browser.Runs().size(), 1u);
    EXPECT_EQ(browser.Runs()[0].initialFolder, dir.string());
    EXPECT_EQ(layer->SpotPath()->text().toStdString(), (dir / "spots/").string());
    // A cancelled browser must leave the edit as it was.
    browser.Cancel();
    QTest::mouseClick(layer->BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(layer->SpotPath()->text().toStdString(), (dir / "spots/").string());

    // Reset: the ticked layers return to their defaults, the others keep their colour.
    when_modal<QColorDialog>([&](QColorDialog* dialog) {
        dialog->setCurrentColor(QColor(1, 2, 3));
        dialog->accept();
    });
    QTest::mouseClick(layer->Swatch(5), Qt::LeftButton);
    QStringList labels;
    when_modal<ResetColorsDialog>([&](ResetColorsDialog* dialog) {
        for (int n = 0; n < kLayerSlots; ++n)
            labels << dialog->Box(n)->text();
        // Clicks near the left edge at half height, where the indicator is; a check box does not
        // react over its whole rectangle.
        QTest::mouseClick(dialog->Box(3), Qt::LeftButton, {}, QPoint(4, dialog->Box(3)->height() / 2));
        dialog->accept();
    });
    QTest::mouseClick(layer->ResetButton(), Qt::LeftButton);
    EXPECT_EQ(labels, (QStringList{"Black", "Cyan", "Magenta", "Yellow", "Spot 1", "Spot 2", "Spot 3", "Spot 4"}));
    EXPECT_EQ(layer->Swatch(3)->Color(), 0x00FFFF);
    EXPECT_EQ(layer->Swatch(5)->Color(), 0x030201);

    // The dialogs changed the page only; the folder and both colours reach the control here.
    ClickApply();
    EXPECT_EQ(GetText("SpotColorPath"), (dir / "spots/").string());
    EXPECT_EQ(Method("GetLayerColor", {Long(3)}), 0x00FFFF);
    EXPECT_EQ(Method("GetLayerColor", {Long(5)}), 0x030201);
}

// The context menu's "Properties" opens the sheet with both pages on the control.
TEST_F(PropertyPagesTest, PropertiesCommandShowsBothPages)
{
    QWidget* window = Embed();
    Put("DetailHeight", Long(33));
    auto* frame = window->findChild<CScopeFrame*>();
    ASSERT_TRUE(frame);
    QStringList tabs;
    QString detailSize;
    when_modal<PropertySheet>([&](PropertySheet* shown) {
        for (int i = 0; i < shown->Tabs()->count(); ++i)
            tabs << shown->Tabs()->tabText(i);
        auto* page = shown->findChild<CtintscopePropPage*>();
        // Closing the sheet ends its modal loop even when the page is not found. The size then
        // stays empty and the comparison after the loop reports it.
        if (!page)
            return shown->reject();
        QLineEdit* size = page->Field(CtintscopePropPage::IDC_DETAIL_SIZE);
        detailSize = size->text();
        size->selectAll();
        QTest::keyClicks(size, "44");
        shown->accept();  // OK applies
    });
    // Runs the sheet to its end, so the strings collected by the handler are ready to be compared
    // on return.
    frame->OnCommand(ID_PROPERTIES);
    EXPECT_EQ(tabs, (QStringList{"General", "Layer"}));
    EXPECT_EQ(detailSize, "33");
    EXPECT_EQ(GetLong("DetailHeight"), 44);
}

// The colour set a container realises: the active pane's composer's table.
TEST_F(PropertyPagesTest, ColorSetIsTheActivePanesPalette)
{
    p::ComPtr<IQtControl> embed;
    ASSERT_EQ(control->QueryInterface(IQtControl::iid, embed.put_void()), p::S_OK);
    // A non-null start value shows that GetColorSet itself writes null when it has nothing to
    // give.
    LOGPALETTE* set = reinterpret_cast<LOGPALETTE*>(1);
    EXPECT_EQ(embed->GetColorSet(&set), p::S_FALSE);  // no window
    EXPECT_EQ(set, nullptr);
    Embed();
    EXPECT_EQ(embed->GetColorSet(&set), p::S_FALSE);  // no layers
    OpenTwoLayers();
    Put("DisplayMode", Long(1));
    ASSERT_EQ(embed->GetColorSet(&set), p::S_OK);
    ASSERT_NE(set, nullptr);
    const QList<QRgb> table = control->Frame()->ActiveView()->Composer().PaletteForContainer(false);
    EXPECT_EQ(set->palVersion, 0x300);
    // The entry count bounds the loop below on both sides, so it has to match the table before any
    // entry is compared.
    ASSERT_EQ(set->palNumEntries, table.size());
    for (int i = 0; i < set->palNumEntries; ++i) {
        const PALETTEENTRY& e = set->palPalEntry[i];
        // A palette entry has no alpha while qRgb sets it to 255, so the table's value gets full
        // alpha before the comparison.
        EXPECT_EQ(qRgb(e.peRed, e.peGreen, e.peBlue), table[i] | 0xFF000000u) << i;
    }
    // The caller owns the returned set and gives it back to the COM task allocator.
    p::CoTaskMemFree(set);
}

// The module registers the two page classes and serves them by class id; a page edits
// the object it is given through IDispatch.
TEST_F(PropertyPagesTest, TheModuleServesBothPages)
{
    // Points the registry at a file in the test's folder. The store is closed after that, so that
    // its next use opens the new file and the registration stays out of the usual one.
    setenv("VQ_REGISTRY", (dir / "registry.db").c_str(), 1);
    p::registry_close_store();
    std::string error;
    auto module = p::Module::open(VQ_TINTSCOPE_MODULE, &error);
    ASSERT_TRUE(module) << error;
    using Entry = p::HRESULT (*)();
    ASSERT_EQ(module->function<Entry>("DllRegisterServer")(), p::S_OK);
    const struct {
        p::CLSID clsid;
        const char* progId;
        const char* typeName;
        const char* caption;
    } pages[] = {{CLSID_tintscopePropPage, "TINTSCOPE.tintscopePropPage.1", "tintscope Property Page", "General"},
                 {CLSID_CLayerPpg, "TINTSCOPE.CLayerPpg", "tintscope Layer Property Page", "Layer"}};
    for (const auto& page : pages) {
        const std::string key = "CLSID\\" + p::guid_to_string(page.clsid);
        std::string value;
        ASSERT_TRUE(p::read_classes_string(key, "", &value));
        EXPECT_EQ(value, page.typeName);
        ASSERT_TRUE(p::read_classes_string(key + "\\InprocServer32", "ThreadingModel", &value));
        EXPECT_EQ(value, "Apartment");
        // The id found through the program id is the one used to create the page, so both registry
        // entries are exercised.
        p::CLSID clsid{};
        ASSERT_EQ(p::clsid_from_progid(page.progId, &clsid), p::S_OK);
        EXPECT_EQ(clsid, page.clsid);

        p::ComPtr<IQtPropertyPage> made;
        ASSERT_EQ(p::co_create_instance(clsid, nullptr, p::CLSCTX_INPROC_SERVER, IQtPropertyPage::iid, made.put_void()),
                  p::S_OK);
        p::BSTR caption = nullptr;
        ASSERT_EQ(made->GetPageInfo(&caption), p::S_OK);
        EXPECT_EQ(p::wide_to_ansi(p::bstr_view(caption)), page.caption);
        p::SysFreeString(caption);
        QWidget host;
        QWidget* window = nullptr;
        // A page needs its object before its window: Activate fails until SetObjects has supplied
        // one.
        EXPECT_EQ(made->Activate(&host, &window), p::E_UNEXPECTED);  // no object yet
        p::IUnknown* objects[] = {recorder.get()};
        ASSERT_EQ(made->SetObjects(1, objects), p::S_OK);
        ASSERT_EQ(made->Activate(&host, &window), p::S_OK);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(made->IsPageDirty(), p::S_FALSE);
        EXPECT_EQ(made->Apply(), p::S_OK);
        // Undoes the steps in reverse, first the window inside the host and then the object,
        // before the page is released and the module unregistered.
        EXPECT_EQ(made->Deactivate(), p::S_OK);
        EXPECT_EQ(made->SetObjects(0, nullptr), p::S_OK);
    }
    ASSERT_EQ(module->function<Entry>("DllUnregisterServer")(), p::S_OK);
    std::string value;
    EXPECT_FALSE(p::read_classes_string("CLSID\\" + p::guid_to_string(CLSID_CLayerPpg), "", &value));
    // Closes the store before the variable is removed, so that later tests open their usual one.
    p::registry_close_store();
    unsetenv("VQ_REGISTRY");
}

}  // namespace
}  // namespace vq::tintscope::test

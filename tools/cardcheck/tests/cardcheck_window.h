// cardcheck's window offscreen for tests, on the private folder and simulated devices of
// CardcheckFixture, with the moves a user makes: menus clicked, dialogs awaited, buttons
// clicked, fields retyped.
#pragma once

#include "tools/cardcheck/tests/cardcheck_fixture.h"
#include "tools/cardcheck/ui/card_diag_view.h"
#include "tools/cardcheck/ui/main_frame.h"
#include "tools/tests/menu_driver.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <memory>

namespace vq::cardcheck::test {

using namespace vq::cardcheck::ui;
using namespace std::chrono_literals;

using tools::test::wait_for;

// The window is not created in SetUp: a test first registers its simulated devices and writes its
// settings, then calls start(), so the frame comes up with them in place.
class CardcheckWindow : public CardcheckFixture {
protected:
    void start()
    {
        ReportOptions options;
        options.console_wait = 1ms;
        frame_ = std::make_unique<CMainFrame>(options, dir_);
        frame_->resize(900, 1200);
        frame_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
        // Shift types no character, so the view receives a key event without anything being added
        // to the console line.
        QTest::keyClick(frame_->view(), Qt::Key_Shift);
    }
    void TearDown() override
    {
        // The frame must go before the base TearDown removes the devices, registry store and
        // folder it works with.
        frame_.reset();
        CardcheckFixture::TearDown();
    }

    void click_menu(const QString& title, const QString& sub, const QString& entry)
    {
        tools::test::click_menu(*frame_, title, sub, entry);
    }
    template <class Dialog>
    Dialog* wait_dialog()
    {
        // Holds the result of the latest lookup, so null means that no dialog of this type was a
        // child of the frame when the wait ended; callers check for that.
        Dialog* found = nullptr;
        wait_for([&] {
            found = frame_->findChild<Dialog*>();
            return found && found->isVisible();
        });
        return found;
    }
    static void click_button(QDialog* dialog, QDialogButtonBox::StandardButton which)
    {
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        QTest::mouseClick(buttons->button(which), Qt::LeftButton);
    }
    static void retype(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        // Selecting and deleting first matters because the dialogs open with default values, and
        // typing alone could leave the old text beside the new.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    bool logged(const std::string& text) { return has_text(frame_->doc(), text); }

    std::unique_ptr<CMainFrame> frame_;
};

}  // namespace vq::cardcheck::test

// cardcheck's window offscreen for tests that drive it as an engineer does: menus clicked
// entry by entry, dialogs found and their buttons pressed, the log read.
#pragma once

#include "tools/cardcheck/tests/cardcheck_fixture.h"
#include "tools/cardcheck/ui/card_diag_view.h"
#include "tools/cardcheck/ui/main_frame.h"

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

inline bool wait_for(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 60000);
}

class CardcheckWindow : public CardcheckFixture {
protected:
    void start()
    {
        ReportOptions options;
        options.console_wait = std::chrono::milliseconds(1);
        frame_ = std::make_unique<ui::CMainFrame>(options, dir_);
        frame_->resize(900, 1200);
        frame_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
        QTest::keyClick(frame_->view(), Qt::Key_Shift);
    }
    void TearDown() override
    {
        frame_.reset();
        CardcheckFixture::TearDown();
    }

    void click_menu(const QString& title, const QString& sub, const QString& entry)
    {
        QMenuBar* bar = frame_->menuBar();
        QAction* top = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == title)
                top = a;
        ASSERT_NE(top, nullptr) << title.toStdString();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        QMenu* menu = top->menu();
        ASSERT_TRUE(wait_for([&] { return menu->isVisible(); }));
        if (!sub.isEmpty()) {
            QMenu* inner = nullptr;
            for (QAction* a : menu->actions())
                if (a->text() == sub)
                    inner = a->menu();
            ASSERT_NE(inner, nullptr) << sub.toStdString();
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(inner->menuAction()).center());
            ASSERT_TRUE(wait_for([&] { return inner->isVisible(); }));
            menu = inner;
        }
        QAction* target = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == entry)
                target = a;
        ASSERT_NE(target, nullptr) << entry.toStdString();
        ASSERT_TRUE(target->isEnabled()) << entry.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(target).center());
        ASSERT_TRUE(wait_for([&] { return !menu->isVisible(); }));
    }
    template <class Dialog>
    Dialog* wait_dialog()
    {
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
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
    bool logged(const std::string& text) { return has_text(frame_->doc(), text); }

    std::unique_ptr<ui::CMainFrame> frame_;
};

}  // namespace vq::cardcheck::test

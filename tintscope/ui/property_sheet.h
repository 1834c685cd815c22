// The property pages' common face (ScopePage: values shown from and applied to a control
// through its IDispatch by name, the modified mark) and the sheet that shows the pages of
// a control in tabs with OK, Cancel and Apply (what the "Properties" command opens).
#pragma once

#include <QDialog>
#include <QWidget>

#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"

class QPushButton;
class QTabWidget;

namespace vq::tintscope {

class ScopePage : public QWidget {
    Q_OBJECT
public:
    ScopePage(platform::IDispatch* control, QWidget* parent) : QWidget(parent), control_(control) {}

    // Shows the control's values; the page is clean afterwards.
    virtual void Load() = 0;
    // Writes the page's values to the control; false (page still dirty) when a value is
    // refused.
    virtual bool Apply() = 0;

    bool IsDirty() const { return dirty_; }
    void SetDirty(bool dirty);

Q_SIGNALS:
    void modified();

protected:
    platform::IDispatch* Control() const { return control_.get(); }

private:
    platform::ComPtr<platform::IDispatch> control_;
    bool dirty_ = false;
};

class PropertySheet final : public QDialog {
    Q_OBJECT
public:
    PropertySheet(const std::vector<ScopePage*>& pages, QWidget* parent);

    QTabWidget* Tabs() const { return tabs_; }
    QPushButton* ApplyButton() const { return apply_; }

    // Applies every dirty page; false when one refused (its tab is shown).
    bool ApplyAll();
    // OK: applies, and closes unless a page refused.
    void accept() override;

private:
    void UpdateApply();

    std::vector<ScopePage*> pages_;
    QTabWidget* tabs_;
    QPushButton* apply_;
};

}  // namespace vq::tintscope

// The property pages of the device configuration dialog: what every page does for the
// dialog, and the factory through which the dialog makes them by page index.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace vq::harness {

class CAImagerConfig;
class CAPluginConfigDB;

class CADevPropertyPage : public QWidget {
    Q_OBJECT
public:
    CADevPropertyPage(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags, QWidget* parent)
        : QWidget(parent), device_(device), configDB_(configDB), flags_(flags)
    {
    }

    // save 0: shows the record's values again. save 1: checks the controls and stores
    // them; 0 when a value is refused (the focus is then on the refused control).
    virtual int UpdateProperties(int save) = 0;

Q_SIGNALS:
    // Posted to the dialog (queued) for every change the operator makes: wParam 1.
    void SetModified(int wParam);

protected:
    // Call once the page has shown its values: changes are announced from then on.
    void SetReady() { ready_ = true; }
    void NotifyModified()
    {
        if (ready_)
            Q_EMIT SetModified(1);
    }
    bool IsReady() const { return ready_; }
    // Holds the notices off while the page shows values again; true when it was ready.
    bool HoldReady() { return std::exchange(ready_, false); }
    void RestoreReady(bool ready) { ready_ = ready; }
    // A refused value: a message naming its field, then the focus and the selection on the
    // control of that id; 0, the result UpdateProperties gives for a refusal.
    int Refuse(int id);
    // Enter and Escape close nothing of the dialog.
    void keyPressEvent(QKeyEvent* event) override;

    CAImagerConfig* device_;
    CAPluginConfigDB* configDB_;
    uint32_t flags_;

private:
    bool ready_ = false;
};

// The message of a refused value: the value and the field the operator reads beside it.
std::string RefusalText(const QWidget* page, const QWidget* control);

// Makes the page of that index (null when there is none) as a child of `parent`.
using PropertyPageFactory =
    std::function<CADevPropertyPage*(int page, CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                     QWidget* parent)>;
// Sets the factory for the process; returns the one set before. Without one the tabs
// show empty pages.
PropertyPageFactory SetPropertyPageFactory(PropertyPageFactory factory);
CADevPropertyPage* CreatePropertyPage(int page, CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags,
                                      QWidget* parent);

}  // namespace vq::harness

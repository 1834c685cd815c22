// The "Device Configuration" window: a tree of categories, devices and setups over a
// configuration database, and for the selected device or setup a row of tabs whose
// pages edit it. It edits the database in place; the result tells the caller whether to
// keep it (IDOK) or drop it (IDCANCEL).
#pragma once

#include <QDialog>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QPushButton;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace vq::harness {

class CADeferredEnableButton;
class CADevPropertyPage;
class CAImagerConfig;
class CAPluginConfigDB;

class CADeviceSetupWindow : public QDialog {
    Q_OBJECT
public:
    // `categories` in the order added; the last is given to new devices.
    CADeviceSetupWindow(CAPluginConfigDB* configDB, std::vector<std::string> categories, uint32_t flags,
                        QWidget* parent);
    ~CADeviceSetupWindow() override;

    // IDOK or IDCANCEL.
    int DoModal();

    uint32_t GetFlags() const { return flags_; }
    QTreeWidget* Tree() const { return tree_; }
    QTabBar* Tabs() const { return tabs_; }
    CADevPropertyPage* CurrentPage() const { return page_; }
    int CurrentPageIndex() const { return currentPage_; }

    // OK: the open page's values are stored (a refusal keeps the window open on the
    // page), the raster formats copied, IDOK.
    void accept() override;
    // Cancel: IDCANCEL, or after an Apply the applied state back and IDOK.
    void reject() override;

public Q_SLOTS:
    // Apply is enabled while wParam is non-zero.
    int OnSetModified(int wParam);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    void OnNewDevice();
    void OnNewSetup();
    void OnDelete();
    void OnApply();
    void OnCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void OnSelchangedDeviceTree();
    void OnTabChanged(int index);
    void OnSelchangeSetupSheet();
    void OnEndlabeleditDeviceTree(QTreeWidgetItem* item, const QString& text);
    void OnItemexpandedDeviceTree(QTreeWidgetItem* item, bool expanded);
    void OnChangeFocusDeviceTree();

    void LoadTreeCategories();
    QTreeWidgetItem* LoadTreeFromConfig();
    QTreeWidgetItem* InsertTreeItem(QTreeWidgetItem* parent, const std::string& text, int kind, bool arrange);
    void LoadNewTreeSelection(int kind);
    void RebuildTabs(const std::vector<int>& pages);
    int SaveCurrentPropertySelection(bool destroy);
    void DestroyPropertySelection();
    void SelectItem(QTreeWidgetItem* item);
    void ReturnFocusToTree();

    CADeferredEnableButton* delete_;
    QPushButton* ok_;
    QPushButton* apply_;
    QPushButton* cancel_;
    QTabBar* tabs_;
    QWidget* pageArea_;
    QVBoxLayout* pageLayout_;
    QPushButton* newDevice_;
    QPushButton* newSetup_;
    QTreeWidget* tree_;
    std::vector<std::string> categories_;
    std::map<std::string, QTreeWidgetItem*> categoryItems_;
    uint32_t flags_;
    QTreeWidgetItem* deviceItem_ = nullptr;
    QTreeWidgetItem* setupItem_ = nullptr;
    QTreeWidgetItem* categoryItem_ = nullptr;
    std::string deviceName_;
    std::string setupName_;
    std::string categoryName_;
    int kind_ = 0;
    int currentPage_ = -1;
    CADevPropertyPage* page_ = nullptr;
    std::vector<QString> captions_;
    CAPluginConfigDB* configDB_;
    std::unique_ptr<CAPluginConfigDB> snapshot_;
    CAImagerConfig* device_ = nullptr;
    bool reverting_ = false;
};

}  // namespace vq::harness

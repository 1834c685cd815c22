// CADirectoryBrowser: the folder chooser of the device setup dialogs, which other dialogs
// (the plug-in dialogs' folder buttons, the shell's) borrow. DoModal runs the chooser
// installed for the process: by default Qt's own folder dialog titled "Directory
// Browser", whose folder comes back with a closing "/"; tests install a fake.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace vq::harness {

class CADirectoryBrowser {
public:
    static constexpr const char* TITLE = "Directory Browser";

    CADirectoryBrowser(std::string initialFolder, QWidget* parent);

    // IDOK when a folder was chosen (GetFolder then has it), IDCANCEL otherwise.
    int DoModal();

    const std::string& GetInitialFolder() const { return initialFolder_; }
    QWidget* GetParent() const { return parent_; }
    const std::string& GetFolder() const { return folder_; }

    // Runs one browser: IDOK with the folder in `chosen`, or IDCANCEL.
    using Chooser = std::function<int(const CADirectoryBrowser& browser, std::string& chosen)>;
    // Replaces the chooser for the whole process (an empty one restores the Qt dialog);
    // returns the one set before.
    static Chooser SetChooser(Chooser chooser);

private:
    std::string initialFolder_;
    QWidget* parent_;
    std::string folder_;
};

}  // namespace vq::harness

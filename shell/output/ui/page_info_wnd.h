// CPageInfoWnd: the modal "Page Info" window over a CPageInfoDlg. Each control carries its
// id as its object name and shows the dialog's state for that id; the unit lists, the
// component list and the two buttons go back to the dialog.
#pragma once

#include <QDialog>

#include <map>

namespace vq::shell {
class CPageInfoDlg;
}

namespace vq::shell::ui {

class CPageInfoWnd : public QDialog {
    Q_OBJECT
public:
    CPageInfoWnd(CPageInfoDlg& dialog, QWidget* parent = nullptr);

    QWidget* Control(int id) const;
    // 1 "&Next" or 2 "&Close", the copy counts handed back to the dialog either way.
    int Run();

protected:
    void reject() override;

private:
    QWidget* Add(int id, QWidget* widget, int x, int y, int width, int height);
    void Label(const char* text, int x, int y, int width);
    void Apply();
    void FitStatus();
    void Close(int result);

    CPageInfoDlg& m_dialog;
    std::map<int, QWidget*> m_controls;
    bool m_bApplying = false;
};

}  // namespace vq::shell::ui

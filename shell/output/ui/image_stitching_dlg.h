// CImageStitchingDlg: the modal "Image Stitching" dialog of an input folder. It chooses the
// operation, the template and its polarity, the output size (double-up only), the incoming
// page's polarity and rotation and the offsets, shows pictures of the layout and of the
// incoming page's orientation, and on OK writes the stitch command and the dialog state.
#pragma once

#include <QDialog>
#include <QIcon>

#include <functional>
#include <string>

#include "shell/output/stitch_command.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vq::shell {
class CAXMLParser;
}

namespace vq::shell::ui {

class CImageStripStatic;

class CImageStitchingDlg : public QDialog {
    Q_OBJECT
public:
    CImageStitchingDlg(QWidget* parent, const std::string& dialogState);

    // The texts OK wrote; empty before.
    const std::string& GetCommand() const { return m_command; }
    const std::string& GetDialogState() const { return m_state; }
    const StitchDialogFields& Fields() const { return m_fields; }
    // The bitmaps the two pictures show.
    int LayoutBitmap() const { return m_layoutBitmap; }
    int OrientationBitmap() const { return m_orientationBitmap; }

    // A text that does not parse, and a failure inside the XML classes, are shown to the
    // operator; both give false.
    bool RestoreState(const std::string& text);
    bool RestoreState(CAXMLParser& parser, const std::string& text);
    bool LoadTemplateInfo(const std::string& path);
    // The file chooser of the "..." button: the chosen path, empty when cancelled.
    std::function<std::string()> chooseTemplateFile;

    void UpdateControls();
    void OnOrientationChange();
    void OnBrowseTemplate();
    void accept() override;
    // The picture shown while the dialog itself is dragged: its own icon.
    QIcon QueryDragIcon() const;

private:
    void InitDialog();
    void ReadControls();
    void WriteControls();
    void SetPicture(CImageStripStatic* picture, int bitmap, int& shown);
    void UpdateOrientationPicture();

    StitchDialogFields m_fields;
    std::string m_command;
    std::string m_state;
    int m_layoutBitmap = 0;
    int m_orientationBitmap = 0;

    QComboBox* m_operation;
    QComboBox* m_inPolarity;
    QComboBox* m_rotation;
    CImageStripStatic* m_orientationPicture;
    QGroupBox* m_templateGroup;
    QLabel* m_templateNameLabel;
    QLineEdit* m_templatePath;
    QPushButton* m_browse;
    QLabel* m_templatePolarityLabel;
    QComboBox* m_templatePolarity;
    QLineEdit* m_width;
    QLineEdit* m_height;
    QLineEdit* m_resolution;
    QLineEdit* m_firstDown;
    QLineEdit* m_firstOver;
    QLabel* m_secondDownLabel;
    QLineEdit* m_secondDown;
    CImageStripStatic* m_layoutPicture;
    QLabel* m_note;
};

}  // namespace vq::shell::ui

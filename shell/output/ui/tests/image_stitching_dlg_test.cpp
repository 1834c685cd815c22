/*
 * Drives the image stitching dialog through its child widgets and checks how the controls follow
 * the chosen operation, what accept refuses or writes, and how a saved state is restored. Message
 * boxes are recorded in the fixture's boxes, whose count grows through a test, so each index into
 * Shown() depends on the steps before it. The choice of a template file is replaced through
 * chooseTemplateFile.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "failing_xml_parser.h"
#include "output_fixture.h"
#include "shell/widgets/image_strip_static.h"
#include "shell/widgets/message_box.h"
#include "shell/output/ui/image_stitching_dlg.h"
#include "xml_test_support.h"

namespace vq::shell::test {
namespace {

using ui::CImageStitchingDlg;

class StitchingDialogTest : public OutputTest {
protected:
    template <typename T>
    static T* child(CImageStitchingDlg& dlg, const char* name)
    {
        // findChild matches the object name and the type together, so a renamed widget or one of
        // another class fails here with its name printed.
        T* found = dlg.findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    std::string templateFile()
    {
        // The page is 120 by 80, the numbers that browsing to this file must put into the width
        // and height fields.
        return write("template.tif", make_tiff_file(make_marked_page(120, 80, 4), "T")).string();
    }
    // googletest makes a new fixture object for each test, so the counts start again from zero.
    ui::ScriptedMessageBoxes boxes;
};

TEST_F(StitchingDialogTest, StartsAsDoubleUpWithPicturesAndRules)
{
    CImageStitchingDlg dlg(nullptr, "");
    EXPECT_EQ(child<QComboBox>(dlg, "operation")->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>(dlg, "rotation")->currentText(), "0 degrees");
    // Icon 2 in its big and small size, which is also what a drag of the dialog shows.
    const QIcon icon = dlg.windowIcon();
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(32, 32), QSize(16, 16)}));
    // Equal cache keys mean one shared icon, not two that look alike.
    EXPECT_EQ(dlg.QueryDragIcon().cacheKey(), icon.cacheKey());
    EXPECT_FALSE(child<QLineEdit>(dlg, "templatePath")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(dlg, "width")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(dlg, "secondDown")->isEnabled());
    EXPECT_EQ(dlg.LayoutBitmap(), 134);
    EXPECT_EQ(dlg.OrientationBitmap(), 214);
    EXPECT_EQ(child<ui::CImageStripStatic>(dlg, "layoutPicture")->GetTransparentColor(), 0x808000);

    child<QComboBox>(dlg, "inPolarity")->setCurrentIndex(1);
    child<QComboBox>(dlg, "rotation")->setCurrentIndex(3);
    EXPECT_EQ(dlg.OrientationBitmap(), 245);

    // Operation 2 takes no second offset: the typed 77 must be erased, not just disabled.
    child<QLineEdit>(dlg, "secondDown")->setText("77");
    child<QComboBox>(dlg, "operation")->setCurrentIndex(2);
    EXPECT_EQ(dlg.LayoutBitmap(), 135);
    EXPECT_FALSE(child<QLineEdit>(dlg, "secondDown")->isEnabled());
    EXPECT_EQ(child<QLineEdit>(dlg, "secondDown")->text(), "");
    EXPECT_TRUE(child<QLineEdit>(dlg, "templatePath")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(dlg, "width")->isEnabled());
}

TEST_F(StitchingDialogTest, OkChecksNumbersAndTemplateThenWritesBothTexts)
{
    CImageStitchingDlg dlg(nullptr, "");
    // A floating-point parse would take 1e3 as 1000; the dialog must refuse it and stay
    // unaccepted, with result 0.
    child<QLineEdit>(dlg, "width")->setText("1e3");
    dlg.accept();
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_TRUE(boxes.Shown()[0].text.startsWith("Some of the numerical fields"));
    EXPECT_EQ(dlg.result(), 0);

    // Operation 2 disables the width field, so its text no longer stops accept and the empty
    // template path is the next complaint.
    child<QComboBox>(dlg, "operation")->setCurrentIndex(2);
    dlg.accept();
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[1].text, "Please specify the path of the template you wish to use.");

    const std::string path = templateFile();
    dlg.chooseTemplateFile = [&] { return path; };
    child<QPushButton>(dlg, "browse")->click();
    EXPECT_EQ(child<QLineEdit>(dlg, "width")->text(), "120");
    EXPECT_EQ(child<QLineEdit>(dlg, "height")->text(), "80");
    // Blanks and leading zeros go: this text is written as YOffset 7 and comes back as 7 in the
    // reopened dialog.
    child<QLineEdit>(dlg, "firstDown")->setText(" 007 ");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_NE(dlg.GetCommand().find("<stitch Operation=\"DoubleBurn\">\n"), std::string::npos);
    EXPECT_NE(dlg.GetCommand().find("    Path=\"" + path + "\"\n"), std::string::npos);
    EXPECT_NE(dlg.GetCommand().find("    YOffset=\"7\"\n"), std::string::npos);
    EXPECT_NE(dlg.GetDialogState().find("   m_SecondDown=\"\"\n"), std::string::npos);

    // Reopened with that state, the dialog comes back the same.
    CImageStitchingDlg again(nullptr, dlg.GetDialogState());
    EXPECT_EQ(child<QComboBox>(again, "operation")->currentIndex(), 2);
    EXPECT_EQ(child<QLineEdit>(again, "templatePath")->text().toStdString(), path);
    EXPECT_EQ(child<QLineEdit>(again, "firstDown")->text(), "7");
}

TEST_F(StitchingDialogTest, RestoreFailuresAndLostTemplates)
{
    {
        DebugCapture capture;
        // The tag is never closed, so parsing fails. Two boxes follow, one with the parser's
        // message and one about the restore, and the dialog stays at operation 0.
        CImageStitchingDlg dlg(nullptr, "<DialogState");
        EXPECT_EQ(capture.take(), "RestoreState /n<DialogState");
        ASSERT_EQ(boxes.Shown().size(), 2u);
        EXPECT_EQ(boxes.Shown()[0].text, "XML parser could not parse the string.");
        EXPECT_TRUE(boxes.Shown()[1].text.startsWith("An error occurred while trying to restore"));
        EXPECT_EQ(child<QComboBox>(dlg, "operation")->currentIndex(), 0);
    }
    // This state parses but holds two unusable values. The unknown operation falls back to index 0
    // and the path of a file that does not exist is dropped, both without a new box, while the
    // offset 5 is kept.
    CImageStitchingDlg dlg(nullptr, "<DialogState m_OperType=\"Quadruple\" m_PathName=\"" + (dir / "gone.tif").string() +
                                        "\" m_FirstDown=\"5\"/>");
    EXPECT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(child<QComboBox>(dlg, "operation")->currentIndex(), 0);
    EXPECT_EQ(child<QLineEdit>(dlg, "templatePath")->text(), "");
    EXPECT_EQ(child<QLineEdit>(dlg, "firstDown")->text(), "5");

    // A failure inside the XML classes shows its code and text, and nothing is restored.
    const std::string state = "<DialogState m_OperType=\"Double Burn with Template\" m_FirstDown=\"9\"/>";
    FailingXmlParser failing(FailingXmlParser::Root, platform::E_OUTOFMEMORY);
    EXPECT_FALSE(dlg.RestoreState(failing, state));
    ASSERT_EQ(boxes.Shown().size(), 3u);
    EXPECT_EQ(boxes.Shown()[2].text.toStdString(), "Error 0x8007000E: " + platform::hresult_text(platform::E_OUTOFMEMORY));
    EXPECT_EQ(dlg.Fields().m_FirstDown, "5");
    // The same text restores with a working parser, so the refusal above came from the parser
    // alone, and the offset moves from 5 to 9 only now.
    CAXMLParser working;
    EXPECT_TRUE(dlg.RestoreState(working, state));
    EXPECT_EQ(dlg.Fields().m_FirstDown, "9");

    // The operation's name is matched without regard to case.
    CImageStitchingDlg browse(nullptr, "<DialogState m_OperType=\"double burn with template\"/>");
    EXPECT_EQ(child<QComboBox>(browse, "operation")->currentIndex(), 2);
    // Three bytes are too short for a TIFF header, so browsing to this file must end in a box that
    // names its path.
    const std::string bad = write("bad.tif", {1, 2, 3}).string();
    browse.chooseTemplateFile = [&] { return bad; };
    child<QPushButton>(browse, "browse")->click();
    ASSERT_EQ(boxes.Shown().size(), 4u);
    EXPECT_EQ(boxes.Shown()[3].text.toStdString(), "Invalid Template File: " + bad);
}

}  // namespace
}  // namespace vq::shell::test

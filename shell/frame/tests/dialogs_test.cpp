/*
 * Drives the frame's configuration dialogs as a user would and checks what they accept, refuse and
 * give back. A test sets the dialog's values and registers a when_modal callback, then runs the
 * dialog; the callback fills in controls by their numeric ids and ends the dialog, so that the
 * blocking call returns. ScriptedMessageBoxes stands in for real message boxes and records their
 * texts for the checks that follow. The last test covers that recorder itself.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFileDialog>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cstdlib>
#include <fstream>

#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"
#include "qt_test_support.h"
#include "shell/frame/config_server_dlg.h"
#include "shell/frame/configure_log_dlg.h"
#include "shell/frame/configure_rip_dlg.h"
#include "shell/widgets/message_box.h"
#include "shell/widgets/spin_button.h"

namespace vq::shell::ui {
namespace {

using test::when_modal;

// Finds a child by its id, which the dialogs keep as the decimal object name. Ids are distinct
// within a dialog but not between dialogs: 397 is the font name in the log dialog and the server
// name in the configuration server dialog. A missing control is reported with its id. EXPECT_NE is
// used because the ASSERT_ macros do not compile in a function that returns a value.
template <typename T>
T* control(QWidget* dialog, int id)
{
    T* found = dialog->findChild<T*>(QString::number(id));
    EXPECT_NE(found, nullptr) << id;
    return found;
}

// setText works on a disabled field too, which the test of the disabled server name relies on.
void set_text(QWidget* dialog, int id, const QString& text)
{
    control<QLineEdit>(dialog, id)->setText(text);
}

// Presses OK; when the dialog stays open it is cancelled, so exec returns either way.
void press_ok(QDialog* dialog)
{
    // Id 1 is the OK button. An accepted dialog is hidden by the time click returns, so one still
    // visible has refused its input; rejecting it makes exec return Rejected, which the tests read
    // as "refused".
    control<QPushButton>(dialog, 1)->click();
    if (dialog->isVisible())
        dialog->reject();
}

TEST(ConfigureRipDlg, ChecksOfOk)
{
    struct Case {
        const char* reserved;
        const char* ioMemory;
        const char* ioBuffer;
        const char* cpus;
        const char* timeout;
        const char* message;  // null: accepted
    };
    const char* kReservedBelow = "The Reserved Memory size must be greater than I/O Memory size";
    const char* kFourBuffers = "The I/O Memory size must be large enough to hold at least four I/O buffers";
    // The rows sit on both sides of a limit where they can. Reserved memory may equal the I/O
    // memory (32 and 32 pass, 32 and 33 do not). Four buffers must fit the I/O memory: 4 x 256 KB
    // is exactly 1 MB and passes, while 4 x 257 KB is 1028 KB and does not. The row with 2048 MB
    // of I/O memory against 64 reserved expects the range message, so the ranges are checked
    // before the two sizes are compared.
    const Case cases[] = {
        {"32", "32", "4", "1", "120", nullptr},
        {"32", "33", "4", "1", "120", kReservedBelow},
        {"64", "1", "256", "2", "120", nullptr},
        {"64", "1", "257", "2", "120", kFourBuffers},
        {"9", "1", "1", "1", "120", "Please enter an integer between 10 and 1000000."},
        {"1000001", "1", "1", "1", "120", "Please enter an integer between 10 and 1000000."},
        {"64", "0", "1", "1", "120", "Please enter an integer between 1 and 1000000."},
        {"64", "1", "1", "0", "120", "Please enter an integer between 1 and 100."},
        {"64", "1", "1", "101", "120", "Please enter an integer between 1 and 100."},
        {"64", "1", "1", "x", "120", "Please enter an integer."},
        {"64", "1", "1", "1", "-5", "Please enter a positive integer."},
        // "Shell.cfg" keeps bytes and milliseconds in 32 signed bits.
        {"2047", "2047", "4", "1", "120", nullptr},
        {"4096", "1", "1", "1", "120", "Please enter an integer between 10 and 2047."},
        {"64", "2048", "1", "1", "120", "Please enter an integer between 1 and 2047."},
        {"64", "1", "1", "1", "2147484", "Please enter an integer between 0 and 2147483."},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each row, so that the count of one box below belongs to this row
        // alone.
        ScriptedMessageBoxes boxes;
        CConfigureRipDlg dialog;
        // In order: buffered mode, time-out, reserved memory, I/O memory, I/O buffer, processors
        // and priority. The 64 is what a refused dialog must still hold afterwards.
        dialog.values = {true, 120, 64, 2, 16, 2, 1};
        // The callback has to be registered before exec, which does not return until the dialog
        // has ended.
        when_modal<CConfigureRipDlg>([&](CConfigureRipDlg* d) {
            set_text(d, 414, c.reserved);
            set_text(d, 415, c.ioMemory);
            set_text(d, 416, c.ioBuffer);
            set_text(d, 418, c.cpus);
            set_text(d, 417, c.timeout);
            control<QComboBox>(d, 470)->setCurrentIndex(2);
            press_ok(d);
        });
        const int result = dialog.exec();
        if (!c.message) {
            EXPECT_EQ(result, QDialog::Accepted) << c.reserved << "/" << c.ioMemory << "/" << c.ioBuffer;
            EXPECT_TRUE(boxes.Shown().empty());
            EXPECT_EQ(dialog.values.reservedMemoryMB, std::stoul(c.reserved));
            EXPECT_EQ(dialog.values.ioMemoryMB, std::stoul(c.ioMemory));
            EXPECT_EQ(dialog.values.ioBufferSizeKB, std::stoul(c.ioBuffer));
            EXPECT_EQ(dialog.values.processPriority, 2);
            EXPECT_TRUE(dialog.values.bufferedMode);
        } else {
            EXPECT_EQ(result, QDialog::Rejected) << c.message;
            // One bad field gives one message: the checks stop at the first failure.
            ASSERT_EQ(boxes.Shown().size(), 1u) << c.message;
            EXPECT_EQ(boxes.Shown()[0].text, c.message);
            // Values are kept as they came in.
            EXPECT_EQ(dialog.values.reservedMemoryMB, 64u);
        }
    }
}

TEST(ConfigureRipDlg, OpeningSetsSpinRangesAndMendsThePriority)
{
    CConfigureRipDlg dialog;
    // Two values are out of bounds on purpose: 512 MB lies above the memory spin's maximum of 256,
    // and 7 is no entry of the priority list.
    dialog.values = {false, 120, 512, 8, 64, 3, 7};
    when_modal<CConfigureRipDlg>([](CConfigureRipDlg* d) {
        // Spin id with its minimum and maximum, held in a QPoint so that both are compared, and
        // printed on failure, at once. These are narrower than what OK accepts: 2047 MB can be
        // typed, but the arrows stop at 256.
        const std::pair<int, QPoint> ranges[] = {
            {473, {30, 300}}, {471, {32, 256}}, {475, {1, 4}}, {474, {1, 16}}, {472, {1, 4}}};
        // Each spin's arrows lie on its field's right edge, level with it and no taller.
        const std::pair<int, int> fields[] = {{473, 417}, {471, 414}, {475, 415}, {474, 416}, {472, 418}};
        for (const auto& [id, range] : ranges) {
            auto* spin = control<CSpinButton>(d, id);
            EXPECT_EQ(QPoint(spin->minimum(), spin->maximum()), range) << id;
        }
        for (const auto& [spinId, editId] : fields) {
            const QRect spin = control<CSpinButton>(d, spinId)->geometry();
            const QRect edit = control<QLineEdit>(d, editId)->geometry();
            // QRect::right() is left + width - 1, the last column inside the field, so + 1 means
            // that the two touch without a gap or an overlap.
            EXPECT_EQ(spin.left(), edit.right() + 1) << spinId;
            // One pixel of difference is allowed, since the integer centre of an even height is
            // rounded.
            EXPECT_LE(std::abs(spin.center().y() - edit.center().y()), 1) << spinId;
            EXPECT_LE(spin.height(), edit.height()) << spinId;
        }
        EXPECT_EQ(test::overlapping_controls(d), std::vector<std::string>{});
        EXPECT_EQ(control<QLineEdit>(d, 414)->text(), "512");  // beyond the spin range, kept
        // The unknown priority 7 falls back to the first entry.
        EXPECT_EQ(control<QComboBox>(d, 470)->currentIndex(), 0);
        EXPECT_FALSE(control<QCheckBox>(d, 410)->isChecked());
        // A step is held to the spin range.
        control<CSpinButton>(d, 471)->Step(1);
        EXPECT_EQ(control<QLineEdit>(d, 414)->text(), "256");
        d->reject();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

TEST(ConfigureLogDlg, RangesModesAndFont)
{
    struct Case {
        const char* memory;
        const char* fileSize;
        const char* message;
    };
    // Memory is tried at 3 and 4, around its lower limit, and at its upper limit 1073741823; the
    // file size is tried at 0, at the same upper limit and one above it. An empty field has a
    // message of its own. The other field is valid in the refused rows, so the message can come
    // from one field only.
    const Case cases[] = {
        {"3", "100", "Please enter an integer between 4 and 1073741823."},
        {"4", "0", nullptr},
        {"1073741823", "1073741823", nullptr},
        {"1024", "1073741824", "Please enter an integer between 0 and 1073741823."},
        {"", "0", "Please enter a positive integer."},
    };
    for (const Case& c : cases) {
        ScriptedMessageBoxes boxes;
        CConfigureLogDlg dialog;
        dialog.values.directory = ".\\Log\\";
        dialog.values.maxMemoryKB = 1024;
        // 9 is not a known name mode, which makes the dialog choose its fallback on opening.
        dialog.values.nameMode = 9;
        dialog.values.fontName = "DejaVu Sans Mono";
        dialog.values.fontHeight = 16;
        when_modal<CConfigureLogDlg>([&](CConfigureLogDlg* d) {
            // An unknown mode opens as "Use Date Unique", with the file name disabled.
            EXPECT_TRUE(control<QRadioButton>(d, 168)->isChecked());
            EXPECT_FALSE(control<QLineEdit>(d, 166)->isEnabled());
            // Selecting this mode enables the file name field. It is stored as name mode 2, which
            // the accepted rows check below.
            control<QRadioButton>(d, 169)->setChecked(true);
            EXPECT_TRUE(control<QLineEdit>(d, 166)->isEnabled());
            set_text(d, 166, "run.log");
            EXPECT_EQ(control<QLineEdit>(d, 397)->text(), "DejaVu Sans Mono");
            EXPECT_EQ(control<QLineEdit>(d, 397)->font().pixelSize(), 16);
            set_text(d, 259, c.memory);
            set_text(d, 133, c.fileSize);
            press_ok(d);
        });
        const int result = dialog.exec();
        if (c.message) {
            EXPECT_EQ(result, QDialog::Rejected);
            ASSERT_EQ(boxes.Shown().size(), 1u);
            EXPECT_EQ(boxes.Shown()[0].text, c.message);
            // The type is compared whole, so a change of buttons or of icon fails here too.
            EXPECT_EQ(boxes.Shown()[0].type, MB_OK | MB_ICONEXCLAMATION);
        } else {
            EXPECT_EQ(result, QDialog::Accepted);
            EXPECT_EQ(dialog.values.maxMemoryKB, std::stoul(c.memory));
            EXPECT_EQ(dialog.values.maxFileSizeKB, std::stoul(c.fileSize));
            EXPECT_EQ(dialog.values.nameMode, 2);
            EXPECT_EQ(dialog.values.fileName, "run.log");
            // The folder was not edited and comes back as it went in, backslashes included.
            EXPECT_EQ(dialog.values.directory, ".\\Log\\");
        }
    }
}

TEST(ConfigureLogDlg, NewFontTakesTheChosenFont)
{
    const QStringList families = QFontDatabase::families();
    if (families.isEmpty())
        VQ_PEER_MISSING("a font");
    const QString family = families.constFirst();
    ConfigureLogValues values;
    values.maxMemoryKB = 64;
    bool sawFontDialog = false;
    when_modal<CConfigureLogDlg>([&](CConfigureLogDlg* d) {
        // The font dialog opens and ends inside the click on button 552, so its callback is
        // registered before that click. Once the click returns, the chosen font can be read from
        // the log dialog.
        when_modal<QFontDialog>([&](QFontDialog* fonts) {
            sawFontDialog = true;
            QFont chosen(family);
            chosen.setPixelSize(18);
            chosen.setItalic(true);
            fonts->setCurrentFont(chosen);
            fonts->accept();
        });
        control<QPushButton>(d, 552)->click();
        ASSERT_TRUE(d->GetFont());
        // The family is compared with GetFont rather than with the request, because this checks
        // that the field and the stored font agree; the requested family is checked after the
        // dialog has closed.
        EXPECT_EQ(control<QLineEdit>(d, 397)->text(), d->GetFont()->family());
        EXPECT_EQ(control<QLineEdit>(d, 397)->font(), *d->GetFont());
        press_ok(d);
    });
    ASSERT_TRUE(CConfigureLogDlg::Run(nullptr, values));
    // Shows that the inner callback really ran and that the font did not come from somewhere else.
    EXPECT_TRUE(sawFontDialog);
    EXPECT_EQ(QString::fromStdString(values.fontName), family);
    // The height is just required to be positive, not to equal the 18 pixels asked for.
    EXPECT_GT(values.fontHeight, 0);
    EXPECT_TRUE(values.fontItalic);
}

TEST(ConfigureLogDlg, BrowseReplacesTheFolderWithThePickedOne)
{
    // The directory exists for the whole test and is deleted with this object, so the picker has a
    // real folder to open in.
    platform::test::TempDir folder;
    const QString start = QString::fromStdString(folder.path().string());
    ConfigureLogValues values;
    values.maxMemoryKB = 64;
    values.directory = start.toStdString();
    when_modal<CConfigureLogDlg>([&](CConfigureLogDlg* d) {
        when_modal<QFileDialog>([&](QFileDialog* picker) {
            EXPECT_EQ(picker->windowTitle(), "Select Log Folder:");
            EXPECT_EQ(picker->findChild<QLabel*>("status")->text(), start);
            // QFileDialog declares accept as protected, while it is public in QDialog. The call
            // through the base is virtual and still runs the file dialog's own version.
            static_cast<QDialog*>(picker)->accept();
        });
        control<QPushButton>(d, 137)->click();
        press_ok(d);
    });
    ASSERT_TRUE(CConfigureLogDlg::Run(nullptr, values));
    // Nothing else was selected in the picker, so accepting it gives the starting folder, without
    // a separator added at its end.
    EXPECT_EQ(values.directory, start.toStdString());
}

TEST(ConfigureLogDlg, TheLogDocumentsConfigureLogRunsIt)
{
    platform::test::TempDir folder;
    // The stream is a temporary that is destroyed at the end of this statement, which writes out
    // and closes the file before CLogDoc is given its path.
    std::ofstream(folder / "Shell.cfg") << "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n"
                                        << "/Shell <<\r\n  /LogNameMode 0 \r\n>>\r\n";
    CLogDoc doc((folder / "Shell.cfg").string(), nullptr, folder.path());
    when_modal<CConfigureLogDlg>([](CConfigureLogDlg* d) {
        // The file sets the name mode alone, so the folder, the memory and the file size shown
        // here are the document's defaults. Mode 0 selects button 167.
        EXPECT_EQ(control<QLineEdit>(d, 258)->text(), ".\\Log\\");
        EXPECT_EQ(control<QLineEdit>(d, 259)->text(), "1024");
        EXPECT_EQ(control<QLineEdit>(d, 133)->text(), "10240");
        EXPECT_TRUE(control<QRadioButton>(d, 167)->isChecked());
        set_text(d, 259, "8");
        press_ok(d);
    });
    EXPECT_TRUE(doc.OnConfigureLog([](ConfigureLogValues& v) { return CConfigureLogDlg::Run(nullptr, v); }));
    // The dialog works in KB and the document in bytes: 8 x 1024 = 8192.
    EXPECT_EQ(doc.GetMaxMemory(), 8192);
}

// Their mnemonics show underlined, never as an "&" of the text.
TEST(FrameDialogs, LabelsShowTheirMnemonics)
{
    // The dialogs are built but not run, since their labels exist once the constructor has
    // finished.
    CConfigureRipDlg rip(nullptr);
    EXPECT_EQ(test::labels_showing_ampersands(&rip), std::vector<std::string>{});
    CConfigureLogDlg log(nullptr);
    EXPECT_EQ(test::labels_showing_ampersands(&log), std::vector<std::string>{});
}

TEST(ConfigServerDlg, AnEmptyNameOpensDisabledAndGivesAnEmptyName)
{
    CConfigServerDlg dialog;
    dialog.m_bAllowRemoteManagement = true;
    when_modal<CConfigServerDlg>([](CConfigServerDlg* d) {
        // There is no stored "enabled" input in this test: the box starts unchecked because the
        // server name is empty, and the name field and Browse are disabled with it. The remote
        // management box follows its own flag and is checked.
        EXPECT_FALSE(control<QCheckBox>(d, 559)->isChecked());
        EXPECT_FALSE(control<QLineEdit>(d, 397)->isEnabled());
        EXPECT_FALSE(control<QPushButton>(d, 530)->isEnabled());
        EXPECT_TRUE(control<QCheckBox>(d, 558)->isChecked());
        set_text(d, 397, "typed while disabled");
        press_ok(d);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // The text put into the disabled field is discarded: with the box unchecked, OK gives an empty
    // name.
    EXPECT_EQ(dialog.m_strServerName, "");
    EXPECT_FALSE(dialog.m_bEnable);
}

TEST(ConfigServerDlg, EnabledNeedsANameAndBrowsePicksAComputer)
{
    ScriptedMessageBoxes boxes;
    CConfigServerDlg dialog;
    // A name that is not empty opens the dialog enabled.
    dialog.m_strServerName = "old-server";
    when_modal<CConfigServerDlg>([&](CConfigServerDlg* d) {
        EXPECT_TRUE(control<QCheckBox>(d, 559)->isChecked());
        set_text(d, 397, "");
        // OK is clicked directly and not through press_ok, which would cancel the dialog when the
        // empty name is refused; the test goes on in the same dialog.
        control<QPushButton>(d, 1)->click();
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].text, "Must specify a configuration server.");
        set_text(d, 397, "current-host");
        when_modal<CHostChooserDlg>([](CHostChooserDlg* chooser) {
            EXPECT_EQ(chooser->windowTitle(), "Select Configuration server:");
            // The chooser's label names the server from the field as it stands, "current-host",
            // not the "old-server" the dialog was opened with. Its own choice starts at the local
            // computer.
            EXPECT_EQ(chooser->findChild<QLabel*>("status")->text(), "Current Configuration Server: current-host");
            EXPECT_EQ(chooser->GetHostName(), CConfigServerDlg::LocalComputerName());
            chooser->findChild<QLineEdit*>("computer")->setText("rastrel-7");
            chooser->accept();
        });
        control<QPushButton>(d, 530)->click();
        EXPECT_EQ(control<QLineEdit>(d, 397)->text(), "rastrel-7");
        // Unchecking disables Browse but keeps the name: after checking the box again, OK still
        // gives "rastrel-7".
        control<QCheckBox>(d, 559)->setChecked(false);
        EXPECT_FALSE(control<QPushButton>(d, 530)->isEnabled());
        control<QCheckBox>(d, 559)->setChecked(true);
        press_ok(d);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.m_strServerName, "rastrel-7");
    EXPECT_TRUE(dialog.m_bEnable);
}

TEST(MessageBoxes, ScriptsAnswerAndRecord)
{
    // Recorders nest: the innermost living one takes the boxes and beeps, and the outer one takes
    // over again when it is destroyed.
    ScriptedMessageBoxes outer;
    {
        ScriptedMessageBoxes inner;
        // The scripted answer serves one box. The second has none left and gets the default, IDYES
        // for a Yes/No/Cancel box; a Retry/Cancel box gets IDRETRY.
        inner.Answer(IDNO);
        EXPECT_EQ(ShellMessageBox(nullptr, "Sure?", MB_YESNO | MB_ICONQUESTION), IDNO);
        EXPECT_EQ(ShellMessageBox(nullptr, "Again?", MB_YESNOCANCEL, "Own caption"), IDYES);
        ShellBeep();
        ASSERT_EQ(inner.Shown().size(), 2u);
        // A box shown without a caption gets the shell's default one.
        EXPECT_EQ(inner.Shown()[0].caption, "KRT VAV3");
        EXPECT_EQ(inner.Shown()[1].caption, "Own caption");
        EXPECT_EQ(inner.Beeps(), 1);
    }
    EXPECT_EQ(ShellMessageBox(nullptr, "Retry?", MB_RETRYCANCEL), IDRETRY);
    // Of the three boxes just the last is counted here, and the beep stayed with the inner
    // recorder.
    EXPECT_EQ(outer.Shown().size(), 1u);
    EXPECT_EQ(outer.Beeps(), 0);
}

}  // namespace
}  // namespace vq::shell::ui

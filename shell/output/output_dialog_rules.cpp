// The rules of the monitor folder, image-file and print-file dialogs: their device and
// setup lists, the orientation a setup asks for, and the orientation picture.
#include <algorithm>
#include <array>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/plugin_config_db.h"
#include "shell/output/monitor_folder.h"
#include "shell/output/output_dialogs.h"

namespace vq::shell {

namespace {

// The setup's word: wrong reading in bit 8, the turn in bits 0 to 4.
constexpr uint32_t kWrongReadBit = 0x100;
constexpr uint32_t kTurnBits = 0x1F;

// By rotation + 4 x (wrong read + 2 x to fit).
constexpr std::array<int, 16> kOrientationBitmaps = {
    0xD6, 0xDD, 0xD8, 0xDB, 0xD9, 0xDE, 0xDA, 0xDC, 0xDF, 0xDF, 0xDF, 0xE0, 0xE1, 0xE1, 0xE1, 0xE2,
};

// Exact, case-sensitive match; -1 when the text is not in the list.
int IndexOf(const std::vector<std::string>& list, const std::string& text)
{
    const auto found = std::find(list.begin(), list.end(), text);
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

// Any item outside the list, -1 included, gives an empty string, so "nothing selected" turns into
// an empty name.
std::string ItemText(const std::vector<std::string>& list, int item)
{
    return item >= 0 && item < static_cast<int>(list.size()) ? list[item] : std::string();
}

}  // namespace

// With fit, rotation 3 gives entry 5 and every other rotation gives entry 4. Without fit, a
// rotation outside 1 to 3 shows as entry 0.
int RotationItem(int rotation, int fit)
{
    if (fit)
        return rotation == 3 ? 5 : 4;
    return rotation >= 1 && rotation <= 3 ? rotation : 0;
}

// The way back from RotationItem(): entry 5 gives rotation 3 with fit, and an unknown entry gives
// no turn. Rotation 0 with fit does not survive the round trip: it shows as entry 4 and returns as
// rotation 1.
void RotationOfItem(int item, int& rotation, int& fit)
{
    fit = item == 4 || item == 5;
    rotation = item == 4 ? 1 : item == 5 ? 3 : (item >= 0 && item <= 3 ? item : 0);
}

// A missing database, device or setup returns the zeroed record, so callers need no check of their
// own.
SetupOrientation LookupSetupOrientation(const harness::CAPluginConfigDB* database, const std::string& device,
                                        const std::string& setup)
{
    SetupOrientation orientation;
    const harness::CAImagerConfig* config = database ? database->FindDevice(device.c_str()) : nullptr;
    const harness::CAImagerSetup* found = config ? config->LookupSetup(setup.c_str(), 1) : nullptr;
    if (!found)
        return orientation;
    const uint32_t word = found->imageEffects;
    orientation.wrongRead = (word & kWrongReadBit) ? 1 : 0;
    // The bits are compared as one number, so a combination such as 3 counts as no turn. Example:
    // 0x108 has the wrong-read bit, and its remaining 8 gives rotation 1 with fit.
    switch (word & kTurnBits) {
    case 1: orientation.rotation = 2; break;
    case 2: orientation.rotation = 1; break;
    case 4: orientation.rotation = 3; break;
    case 8: orientation.rotation = 1, orientation.fit = 1; break;
    case 16: orientation.rotation = 3, orientation.fit = 1; break;
    default: break;
    }
    return orientation;
}

std::vector<std::string> ConfiguredDevices(const harness::CAPluginConfigDB* database)
{
    std::vector<std::string> names;
    if (!database)
        return names;
    harness::ConfigPosition position = database->GetStartImagerPosition();
    // GetNextImagerAssoc() moves the position on; the loop ends when it becomes null.
    while (position) {
        std::string name;
        harness::CAImagerConfig* config = nullptr;
        database->GetNextImagerAssoc(position, name, config);
        names.push_back(name);
    }
    return names;
}

// An unknown device and a device without setups both give an empty list.
std::vector<std::string> DeviceSetups(const harness::CAPluginConfigDB* database, const std::string& device)
{
    std::vector<std::string> names;
    const harness::CAImagerConfig* config = database ? database->FindDevice(device.c_str()) : nullptr;
    if (!config)
        return names;
    harness::ConfigPosition position = config->GetStartSetupPosition();
    while (position) {
        std::string name;
        harness::CAImagerSetup* setup = nullptr;
        config->GetNextSetupAssoc(position, name, setup);
        names.push_back(name);
    }
    return names;
}

// The mask and the two 0-or-1 terms keep the index within 0 to 15. Rotation 1 with wrong read and
// no fit gives 1 + 4 = 5, picture 0xDE; rotation 3 with fit gives 3 + 8 = 11, picture 0xE0.
int OrientationBitmap(int rotation, int wrongRead, int fit)
{
    const int index = (rotation & 3) + 4 * ((wrongRead ? 1 : 0) + 2 * (fit ? 1 : 0));
    return kOrientationBitmaps[static_cast<size_t>(index)];
}

// ---- Input Monitor Folder ----

void CInputMonitorFolderDlg::OnInitDialog()
{
    // The stitching switch is derived from the command: a stored command means on. OnOK() clears
    // the command when stitching is off, which keeps the two in step.
    m_bDoubleBurn = m_strStitchCommand.empty() ? 0 : 1;
    // The empty entry at 0 stands for no device. With devices A and B the list is "", A, B,
    // Multi-PSet, so a preset B selects item 2.
    m_devices = {std::string()};
    for (const std::string& name : ConfiguredDevices(m_pConfigDB))
        m_devices.push_back(name);
    m_devices.push_back(kMultiPSetDevice);
    m_nDeviceItem = m_strDevice.empty() ? -1 : IndexOf(m_devices, m_strDevice);
    // A device that is no longer configured falls back to the empty entry.
    if (m_nDeviceItem < 0) {
        m_nDeviceItem = 0;
        m_strDevice.clear();
    }
    // This comes first because it sets m_bMultiPSet, which OnEnable() reads, and fills the setups.
    OnDeviceChange();
    OnOverrideDevice();
    OnEnable();
}

// Follows a new device down the chain: setups, chosen setup, orientation, picture. "Multi-PSet"
// and the empty entry have no setups, so the setup name becomes empty.
void CInputMonitorFolderDlg::OnDeviceChange()
{
    m_strDevice = ItemText(m_devices, m_nDeviceItem);
    m_bMultiPSet = m_strDevice == kMultiPSetDevice;
    m_setups.clear();
    if (!m_bMultiPSet && !m_strDevice.empty())
        m_setups = DeviceSetups(m_pConfigDB, m_strDevice);
    // A setup of the same name is kept when the new device has one; otherwise the first is chosen.
    m_nSetupItem = IndexOf(m_setups, m_strSetup);
    if (m_nSetupItem < 0 && !m_setups.empty())
        m_nSetupItem = 0;
    OnSetupChange();
}

void CInputMonitorFolderDlg::OnSetupChange()
{
    m_strSetup = ItemText(m_setups, m_nSetupItem);
    ApplySetupOrientation();
}

void CInputMonitorFolderDlg::ApplySetupOrientation()
{
    // While the override is on, the operator's own orientation must not be replaced by the
    // setup's.
    if (m_bOverrideDevice)
        return;
    const SetupOrientation orientation = LookupSetupOrientation(m_pConfigDB, m_strDevice, m_strSetup);
    m_nRotation = orientation.rotation;
    m_bFit = orientation.fit;
    m_bWrongRead = orientation.wrongRead;
    UpdatePreview();
}

// Turning the override off reads the setup's orientation again, which discards a turn chosen by
// hand.
void CInputMonitorFolderDlg::OnOverrideDevice()
{
    m_bRotationEnabled = m_bOverrideDevice != 0;
    ApplySetupOrientation();
}

void CInputMonitorFolderDlg::UpdatePreview()
{
    m_nBitmap = OrientationBitmap(m_nRotation, m_bWrongRead, m_bFit);
}

// Configuring needs stitching switched on, a folder, and a device other than "Multi-PSet".
void CInputMonitorFolderDlg::OnEnable()
{
    m_bConfigureEnabled = m_bDoubleBurn && !m_strFolder.empty() && !m_bMultiPSet;
}

void CInputMonitorFolderDlg::OnBrowse()
{
    if (!m_browse)
        return;
    const std::string chosen = m_browse("Select folder to monitor:", m_strFolder);
    // An empty answer means cancelled and keeps the present folder.
    if (!chosen.empty())
        m_strFolder = chosen;
    OnEnable();
}

void CInputMonitorFolderDlg::OnConfigure()
{
    if (!m_stitching)
        return;
    // The stitching dialog gets a copy, so cancelling it leaves the stored settings untouched.
    std::string settings = m_strStitchSettings;
    std::string command;
    if (m_stitching(settings, command)) {
        m_strStitchSettings = settings;
        m_strStitchCommand = command;
    }
}

void CInputMonitorFolderDlg::OnOK()
{
    if (!m_bDoubleBurn || m_bMultiPSet) {
        m_strStitchCommand.clear();
        m_strStitchSettings.clear();
    }
    // A "Multi-PSet" point keeps no setup or override of its own, so values left from an earlier
    // device choice are reset before the caller reads the fields.
    if (m_bMultiPSet) {
        m_strSetup.clear();
        m_bWrongRead = 0;
        m_bFileNameAsJobName = 0;
        m_bUseQueueDeviceAndSetup = 1;
        m_bOverrideDevice = 0;
        m_bDoubleBurn = 0;
    }
}

// ---- Image File ----

void CImageFile::OnInitDialog()
{
    m_devices.clear();
    m_setups.clear();
    // Without a database the lists stay empty and OnDeviceChange() is not called, so the preset
    // device and setup names are kept.
    if (!m_pConfigDB) {
        OnOverrideDevice();
        return;
    }
    m_devices = ConfiguredDevices(m_pConfigDB);
    m_nDeviceItem = IndexOf(m_devices, m_strDevice);
    // This list has no empty entry: an unknown device gives way to the first one, whose name
    // OnDeviceChange() fills in. With no devices the item is -1 and the name stays empty.
    if (m_nDeviceItem < 0) {
        m_nDeviceItem = m_devices.empty() ? -1 : 0;
        m_strDevice.clear();
    }
    OnDeviceChange();
    OnOverrideDevice();
}

void CImageFile::OnDeviceChange()
{
    // Without a selected device the setup list is left as it is.
    if (m_nDeviceItem >= 0 && m_pConfigDB) {
        m_strDevice = ItemText(m_devices, m_nDeviceItem);
        m_setups = DeviceSetups(m_pConfigDB, m_strDevice);
        m_nSetupItem = IndexOf(m_setups, m_strPSet);
        if (m_nSetupItem < 0 && !m_setups.empty())
            m_nSetupItem = 0;
    }
    OnSetupChange();
}

void CImageFile::OnSetupChange()
{
    m_strPSet = ItemText(m_setups, m_nSetupItem);
    ApplySetupOrientation();
}

void CImageFile::ApplySetupOrientation()
{
    if (m_bOverrideDevice || !m_pConfigDB)
        return;
    const SetupOrientation orientation = LookupSetupOrientation(m_pConfigDB, m_strDevice, m_strPSet);
    // Here m_nRotation holds a list entry and not a plain rotation, so turn and fit are packed
    // into one number: rotation 3 with fit becomes 5. UpdatePicture() unpacks it again.
    m_nRotation = RotationItem(orientation.rotation, orientation.fit);
    m_bWrongRead = orientation.wrongRead;
    UpdatePicture();
}

void CImageFile::OnOverrideDevice()
{
    m_bRotationEnabled = m_bOverrideDevice != 0;
    ApplySetupOrientation();
}

void CImageFile::UpdatePicture()
{
    int rotation = 0;
    int fit = 0;
    RotationOfItem(m_nRotation, rotation, fit);
    m_nBitmap = OrientationBitmap(rotation, m_bWrongRead, fit);
}

// With setups "Draft" and "Default" and the unknown name "Fine", the result is 1. Only an empty
// list gives -1.
int CPrintFile::InitialSetupItem() const
{
    int item = IndexOf(m_setups, m_strSetup);
    if (item < 0)
        item = IndexOf(m_setups, "Default");
    if (item < 0 && !m_setups.empty())
        item = 0;
    return item;
}

}  // namespace vq::shell

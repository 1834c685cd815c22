/*
 * Describes the frame's menus as plain data, decides which commands are enabled or checked, and
 * converts between stored settings and dialog fields. FrameMenus builds the fixed bar,
 * UpdateCommand answers for one command from a snapshot of the frame's state, and DeviceMenuModel
 * keeps the run-time imager and option lists from which Menu builds a popup. The image-file and
 * RIP conversions come in pairs that must change together. Only DeviceMenuModel holds state: call
 * SetImagers before Check and SetOptions, because it clears what both have set.
 */
#include "shell/frame/frame_menus.h"

#include <limits>

#include "shell/base/shell_messages.h"
#include "shell/frame/configure_rip_dlg.h"
#include "shell/output/output_dialogs.h"

namespace vq::shell::ui {

namespace {

MenuEntry Item(int id, const char* text, const char* shortcut = "")
{
    MenuEntry entry;
    entry.id = id;
    entry.text = text;
    entry.shortcut = shortcut;
    return entry;
}

// A default entry has id 0, no text and no items, which is exactly what IsSeparator() tests for.
MenuEntry Separator() { return {}; }

// The id stays 0; with a text, that makes IsPopup() true even for an empty item list.
MenuEntry Popup(const char* text, std::vector<MenuEntry> items)
{
    MenuEntry entry;
    entry.text = text;
    entry.items = std::move(items);
    return entry;
}

// The log document's items and Exit close both File menus.
void AddLogItems(std::vector<MenuEntry>& file)
{
    file.push_back(Item(ID_FILE_NEW, "&New Log"));
    file.push_back(Item(ID_FILE_OPEN, "&Open Log..."));
    file.push_back(Item(ID_FILE_SAVE, "&Save Log"));
    file.push_back(Item(ID_FILE_SAVE_AS, "Save Log  &As..."));
    file.push_back(Separator());
    file.push_back(Item(ID_APP_EXIT, "E&xit"));
}

MenuEntry HelpMenu(const char* about)
{
    return Popup("&Help", {Item(ID_HELP_INDEX, "&Index"), Item(ID_HELP_USING, "&Using Help"), Separator(),
                           Item(ID_APP_ABOUT, about)});
}

// Begins with a separator so that both bars can append the list directly after their monitor item.
// Each call builds a new list, so callers may move the entries out.
std::vector<MenuEntry> AlarmItems()
{
    return {Separator(), Item(ID_ALARM_ON_ABORT, "&Alarm on image abort"), Item(ID_AUDIBLE_ALARM, "A&udible Alarm")};
}

}  // namespace

// rip takes precedence: its bar is returned before rop is looked at.
std::vector<MenuEntry> FrameMenus(bool rip, bool rop)
{
    std::vector<MenuEntry> bar;
    if (rip) {
        std::vector<MenuEntry> file = {Item(ID_IMAGE_FILE, "&Print File...", "Ctrl+P"), Separator()};
        AddLogItems(file);
        bar.push_back(Popup("&File", std::move(file)));
        bar.push_back(Popup("&Configure", {Item(ID_CONFIGURE_RIP, "&Rip..."),
                                           Item(ID_CONFIGURE_DEVICES, "&Devices..."),
                                           Item(ID_PANEL_SETUPS, "&Setups..."), Item(ID_PANEL_INPUTS, "&Inputs..."),
                                           Item(ID_CONFIGURE_LOG, "&Log..."),
                                           Item(ID_CONFIGURE_QUEUE, "&sheetbank...")}));
        std::vector<MenuEntry> output = {Item(ID_OUTPUT_MONITOR, "Imager Monitor...", "Ctrl+O")};
        for (MenuEntry& entry : AlarmItems())
            output.push_back(std::move(entry));
        bar.push_back(Popup("&Output", std::move(output)));
        bar.push_back(Popup("&Rip", {Item(ID_RESET_IMAGER, "&Reset"), Item(ID_PANEL_PAUSE, "&Pause"),
                                     Item(ID_SHOW_STATUS, "Show &Status")}));
        bar.push_back(Popup("Fo&nt", {Item(ID_PANEL_MAINTENANCE, "&Maintenance")}));
        bar.push_back(HelpMenu("&About KRT VAV3 ..."));
        return bar;
    }
    std::vector<MenuEntry> file = {Item(ID_IMAGE_FILE, "&Image File...", "Ctrl+P"), Separator()};
    // Configure Rastrel belongs to Rop mode only.
    if (rop)
        file.push_back(Item(ID_CONFIGURE_RASTREL, "Configure Rastrel..."));
    file.push_back(Item(ID_CONFIGURE_DEVICES, "Configure &Devices..."));
    file.push_back(Item(ID_CONFIGURE_LOG, "Configure &Log..."));
    file.push_back(Item(ID_CONFIGURE_QUEUE, "Configure &Queue..."));
    file.push_back(Separator());
    AddLogItems(file);
    bar.push_back(Popup("&File", std::move(file)));
    std::vector<MenuEntry> output = {Item(ID_OUTPUT_MONITOR, "Output Monitor", "Ctrl+O")};
    for (MenuEntry& entry : AlarmItems())
        output.push_back(std::move(entry));
    bar.push_back(Popup("&Output", std::move(output)));
    bar.push_back(Popup("&Reset", {Item(ID_RESET_IMAGER, "&Imager")}));
    bar.push_back(HelpMenu("&About Rastrel..."));
    return bar;
}

std::optional<CommandUi> UpdateCommand(int id, const FrameMenuState& s)
{
    // An active attached source enables the file commands even in host mode, where their
    // stand-alone condition fails.
    const bool fromSource = s.sourceAttached && s.channelActive;
    // A host counts while it has no input channel at all; once a channel exists, it must be
    // active.
    const bool interpreterInput = (s.host && !s.inputChannel) || s.channelActive;
    // Run-time items are matched by range, since their numbers depend on the lists in
    // DeviceMenuModel.
    if (id >= ID_SELECT_DEVICE_FIRST && id <= ID_SELECT_DEVICE_LAST)
        return CommandUi{s.idle, {}};
    if (id >= ID_DEVICE_OPTION_FIRST && id <= ID_DEVICE_OPTION_LAST)
        return CommandUi{s.idle, {}};
    switch (id) {
    case ID_IMAGE_FILE:
        // Remote operation blocks only the stand-alone case, not an active source. Unlike the two
        // cases below, this one does not ask for the idle state, so the command stays enabled
        // during imaging.
        return CommandUi{(!s.host && s.engine && !s.remote) || fromSource, {}};
    case ID_FONT_FILE:
        return CommandUi{(!s.host && s.idle && s.engine) || fromSource, {}};
    // The panels are the outside component's: without it these commands could do nothing.
    case ID_PANEL_MAINTENANCE:
        return CommandUi{s.panel && ((!s.host && s.idle && s.engine) || fromSource), {}};
    case ID_OUTPUT_MONITOR:
        // Disabled only for an embedded shell outside Rop mode; the check mark follows the window
        // either way.
        return CommandUi{!s.embedded || s.rop, s.monitorVisible};
    case ID_CONFIGURE_DEVICES:
        // A session stands in for the idle engine, so with one the command is enabled during
        // imaging too.
        return CommandUi{(s.session || (s.idle && s.engine)) && !s.remote, {}};
    case ID_ALARM_ON_ABORT:
        // Under remote operation the item also loses its check mark, whatever the alarm setting
        // says.
        return CommandUi{!s.remote, s.alarmOnAbort && !s.remote};
    case ID_AUDIBLE_ALARM:
        return CommandUi{true, s.audibleAlarm};
    case ID_CONFIGURE_QUEUE:
        return CommandUi{s.monitor && !s.remote, {}};
    case ID_CONFIGURE_RIP:
        return CommandUi{interpreterInput, {}};
    case ID_PANEL_SETUPS:
    case ID_PANEL_INPUTS:
        return CommandUi{s.panel && s.configPublished && interpreterInput, {}};
    case ID_PANEL_PAUSE:
        return CommandUi{s.panel, {}};
    case ID_RESET_IMAGER:
        return CommandUi{true, {}};
    case ID_CONFIGURE_RASTREL:
        return CommandUi{s.idle, {}};
    case ID_ALWAYS_DISABLED:
    // No help file comes with the shell.
    case ID_HELP_INDEX:
    case ID_HELP_USING:
        return CommandUi{false, {}};
    default:
        return std::nullopt;
    }
}

// Numbers follow position: the first imager gets 6000, the 64th 6063, and further names are
// dropped. A new list can give an old number to another imager, which is why the check and the
// options are reset.
void DeviceMenuModel::SetImagers(const std::vector<std::string>& names)
{
    m_imagers.clear();
    for (size_t index = 0; index < names.size() && index < MAX_IMAGERS; ++index) {
        const int id = ID_SELECT_DEVICE_FIRST + static_cast<int>(index);
        // Breaks fall on indexes 16, 32 and 48; index 0 is excluded because the first column needs
        // none.
        m_imagers.push_back({id, names[index], index > 0 && index % COLUMN_ITEMS == 0});
    }
    m_checked = 0;
    ClearOptions();
}

// The pointer goes into m_imagers and is valid only until the next SetImagers. Id 0, meaning
// nothing checked, matches no imager, so Checked() returns null.
const DeviceMenuModel::Item* DeviceMenuModel::FindImager(int id) const
{
    for (const Item& item : m_imagers)
        if (item.id == id)
            return &item;
    return nullptr;
}

void DeviceMenuModel::SetOptions(const std::vector<std::string>& texts)
{
    ClearOptions();
    // Set even when texts is empty, so Menu still adds its separator then.
    m_bOptions = true;
    int next = ID_DEVICE_OPTION_FIRST;
    // The limit of 32 counts separators as well as options. Only real options use up a number:
    // "A", "", "B" get 6200, 0 and 6201, so an option's number does not give its index in texts.
    for (size_t index = 0; index < texts.size() && index < MAX_OPTIONS; ++index) {
        if (texts[index].empty())
            m_options.push_back({});
        else
            m_options.push_back({next++, texts[index], false});
    }
}

void DeviceMenuModel::ClearOptions()
{
    m_options.clear();
    m_bOptions = false;
}

const DeviceMenuModel::Item* DeviceMenuModel::FindOption(int id) const
{
    // Separators are stored with id 0, so without this test a search for 0 would return the first
    // of them.
    if (id == 0)
        return nullptr;
    for (const Item& item : m_options)
        if (item.id == id)
            return &item;
    return nullptr;
}

// Builds a fresh tree from the current lists on each call, so an earlier result does not follow
// later changes. An imager is marked when its id equals m_checked; options are never marked here.
MenuEntry DeviceMenuModel::Menu(const std::string& title, const std::string& selectTitle) const
{
    MenuEntry select;
    select.text = selectTitle;
    for (const Item& imager : m_imagers) {
        MenuEntry entry;
        entry.id = imager.id;
        entry.text = imager.text;
        entry.columnBreak = imager.columnBreak;
        entry.checked = imager.id == m_checked;
        select.items.push_back(std::move(entry));
    }
    MenuEntry device;
    device.text = title;
    device.items.push_back(std::move(select));
    if (m_bOptions) {
        // This default entry is the separator. Option separators also come out as such, because
        // they carry id 0 and an empty text.
        device.items.push_back({});
        for (const Item& option : m_options) {
            MenuEntry entry;
            entry.id = option.id;
            entry.text = option.text;
            device.items.push_back(std::move(entry));
        }
    }
    return device;
}

namespace {

// Bits of the option word that both conversions below use. They are combined with OR and tested by
// mask, so no two may overlap.
constexpr uint32_t OPTION_WRONG_READ = 0x01;
constexpr uint32_t OPTION_ROTATE_90 = 0x02;
constexpr uint32_t OPTION_ROTATE_180 = 0x04;
constexpr uint32_t OPTION_ROTATE_270 = 0x08;
constexpr uint32_t OPTION_OVERRIDE_DEVICE = 0x20;
constexpr uint32_t OPTION_FIT = 0x40;
constexpr uint32_t OPTION_COPY_COUNT = 0x80;

// One line of the rotation list. The angle alone is ambiguous, as entries 1 and 4 both turn by 90
// degrees; the fit flag tells them apart.
struct RotationEntry {
    uint32_t rotation;
    bool fit;
};
// The dialog's rotation list: 0, 90, 180, 270 degrees, To Fit (+90), To Fit (-90).
constexpr RotationEntry kRotations[] = {{0, false},
                                        {OPTION_ROTATE_90, false},
                                        {OPTION_ROTATE_180, false},
                                        {OPTION_ROTATE_270, false},
                                        {OPTION_ROTATE_90, true},
                                        {OPTION_ROTATE_270, true}};

}  // namespace

// Without Override Device the result is only the copy-count bit or 0, even if the other fields are
// set. With copy count, override, wrong read and rotation entry 5 it is 0x80 | 0x20 | 0x01 | 0x08
// | 0x40 = 0xE9.
uint32_t ImageFileOptions(const CImageFile& dialog)
{
    uint32_t options = dialog.m_bUseCopyCount ? OPTION_COPY_COUNT : 0;
    if (!dialog.m_bOverrideDevice)
        return options;
    options |= OPTION_OVERRIDE_DEVICE;
    if (dialog.m_bWrongRead)
        options |= OPTION_WRONG_READ;
    // An index outside the list adds no bits, which reads back as entry 0. ROTATION_ENTRIES must
    // not exceed the length of kRotations.
    if (dialog.m_nRotation >= 0 && dialog.m_nRotation < CImageFile::ROTATION_ENTRIES) {
        const RotationEntry& entry = kRotations[dialog.m_nRotation];
        options |= entry.rotation | (entry.fit ? OPTION_FIT : 0);
    }
    return options;
}

// Reads each bit on its own, so wrong read and rotation are set even when the override bit is
// clear.
void PresetImageFile(CImageFile& dialog, uint32_t options)
{
    dialog.m_bUseCopyCount = (options & OPTION_COPY_COUNT) ? 1 : 0;
    dialog.m_bOverrideDevice = (options & OPTION_OVERRIDE_DEVICE) ? 1 : 0;
    dialog.m_bWrongRead = (options & OPTION_WRONG_READ) ? 1 : 0;
    const uint32_t rotation = options & (OPTION_ROTATE_90 | OPTION_ROTATE_180 | OPTION_ROTATE_270);
    const bool fit = (options & OPTION_FIT) != 0;
    dialog.m_nRotation = 0;
    // Rotation and fit must both match: 0x42 selects entry 4. A combination not in the table, such
    // as fit without a rotation or two rotation bits at once, leaves entry 0.
    for (int entry = 0; entry < CImageFile::ROTATION_ENTRIES; ++entry)
        if (kRotations[entry].rotation == rotation && kRotations[entry].fit == fit)
            dialog.m_nRotation = entry;
}

// Rounds down to whole units: 1572864 bytes become 1 MB and 1500 ms become 1 second.
// FromDialogUnits relies on this same rounding to detect changes.
ConfigureRipValues ToDialogUnits(const RipSettings& s)
{
    ConfigureRipValues values;
    values.reservedMemoryMB = static_cast<uint32_t>(s.reservedMemory) >> 20;
    values.ioMemoryMB = static_cast<uint32_t>(s.ioMemorySize) >> 20;
    values.ioBufferSizeKB = static_cast<uint32_t>(s.ioBufferSize) >> 10;
    values.ioTimeoutSeconds = static_cast<uint32_t>(s.ioTimeout) / 1000;
    values.numberOfCPUs = s.numRenderers;
    values.bufferedMode = s.bufferedMode != 0;
    values.processPriority = s.processPriority;
    return values;
}

std::optional<RipSettings> FromDialogUnits(const ConfigureRipValues& values, const RipSettings& stored, bool embedded)
{
    // Compares in dialog units, so precision lost in rounding does not count as an edit: a stored
    // 1500 ms is shown as 1, and returning 1 keeps the 1500. Once any field differs, all of them
    // are rewritten from the dialog's values.
    const ConfigureRipValues before = ToDialogUnits(stored);
    if (values.reservedMemoryMB == before.reservedMemoryMB && values.ioMemoryMB == before.ioMemoryMB &&
        values.ioBufferSizeKB == before.ioBufferSizeKB && values.ioTimeoutSeconds == before.ioTimeoutSeconds &&
        values.numberOfCPUs == before.numberOfCPUs && values.bufferedMode == before.bufferedMode &&
        values.processPriority == before.processPriority)
        return std::nullopt;
    // The settings are 32-bit signed numbers in "Shell.cfg": a value that does not fit is
    // never stored wrapped.
    constexpr uint64_t kMax = std::numeric_limits<int32_t>::max();
    // Widening before the shift matters: 4096 MB shifted in 32 bits would give 0 and pass the test
    // below, while in 64 bits it is 4294967296 and is refused.
    const uint64_t reserved = uint64_t{values.reservedMemoryMB} << 20;
    const uint64_t ioMemory = uint64_t{values.ioMemoryMB} << 20;
    const uint64_t ioBuffer = uint64_t{values.ioBufferSizeKB} << 10;
    const uint64_t timeout = uint64_t{values.ioTimeoutSeconds} * 1000;
    // One oversized value rejects the whole set, with the same empty result as when nothing
    // changed.
    if (reserved > kMax || ioMemory > kMax || ioBuffer > kMax || timeout > kMax)
        return std::nullopt;
    RipSettings s = stored;
    s.reservedMemory = static_cast<int32_t>(reserved);
    s.ioMemorySize = static_cast<int32_t>(ioMemory);
    s.ioBufferSize = static_cast<int32_t>(ioBuffer);
    s.ioTimeout = static_cast<int32_t>(timeout);
    s.numRenderers = values.numberOfCPUs;
    // A shell started by COM never buffers, and never runs at the high priority.
    s.bufferedMode = embedded ? 0 : (values.bufferedMode ? 1 : 0);
    s.processPriority = values.processPriority;
    // High (0) becomes Med (1) when embedded; the other priorities pass unchanged.
    if (embedded && s.processPriority == 0)
        s.processPriority = 1;
    return s;
}

}  // namespace vq::shell::ui

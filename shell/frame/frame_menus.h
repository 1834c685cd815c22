// The main frame's menus without widgets: the two menu sets, when each command is enabled
// and checked, the run-time "&Device" menu, and the conversions of the file and Configure
// RIP commands. The frame turns them into Qt menus; its tests read them headless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vq::shell {
class CImageFile;
}

namespace vq::shell::ui {

struct ConfigureRipValues;

// Command numbers of the frame's menus.
inline constexpr int ID_RESET_IMAGER = 32769;
inline constexpr int ID_IMAGE_FILE = 32770;
inline constexpr int ID_SHOW_STATUS = 32778;
inline constexpr int ID_OUTPUT_MONITOR = 32780;
inline constexpr int ID_ALARM_ON_ABORT = 32789;
inline constexpr int ID_AUDIBLE_ALARM = 32790;
inline constexpr int ID_CONFIGURE_LOG = 32791;
inline constexpr int ID_ALWAYS_DISABLED = 32792;
inline constexpr int ID_CONFIGURE_QUEUE = 32793;
inline constexpr int ID_CONFIGURE_RIP = 32826;
inline constexpr int ID_PANEL_SETUPS = 32828;
inline constexpr int ID_PANEL_INPUTS = 32829;
inline constexpr int ID_PANEL_PAUSE = 32830;
inline constexpr int ID_FONT_FILE = 32833;
inline constexpr int ID_PANEL_MAINTENANCE = 32834;
inline constexpr int ID_CONFIGURE_RASTREL = 32836;
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE = 57603;
inline constexpr int ID_FILE_SAVE_AS = 57604;
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int ID_HELP_INDEX = 57667;
inline constexpr int ID_HELP_USING = 57668;
// The "&Device" menu's imagers and the checked imager's plug-in options.
inline constexpr int ID_SELECT_DEVICE_FIRST = 6000;
inline constexpr int ID_SELECT_DEVICE_LAST = 6063;
inline constexpr int ID_DEVICE_OPTION_FIRST = 6200;
inline constexpr int ID_DEVICE_OPTION_LAST = 6231;

// One item of a menu: a command, a separator (id 0, no text) or a popup (items).
struct MenuEntry {
    int id = 0;
    std::string text;
    std::string shortcut;  // "Ctrl+P"; shown after the text
    std::vector<MenuEntry> items;
    bool columnBreak = false;  // starts a new column
    bool checked = false;

    bool IsSeparator() const { return id == 0 && text.empty() && items.empty(); }
    bool IsPopup() const { return !items.empty() || (id == 0 && !text.empty()); }
};

// The top-level popups of the menu bar: stand-alone (File, Output, Reset, Help) or RIP
// (File, Configure, Output, Rip, Font, Help). Configure Rastrel is left out unless `rop`.
std::vector<MenuEntry> FrameMenus(bool rip, bool rop);

// What the enable and check rules look at.
struct FrameMenuState {
    bool host = false;            // the interpreter host (RIP mode)
    bool engine = false;          // an output engine
    bool idle = true;             // the imaging state is 0
    bool monitor = false;         // an output monitor
    bool remote = false;          // the output monitor reports remote operation
    bool monitorVisible = false;  // its window is shown
    bool inputChannel = false;
    bool channelActive = false;   // an input channel whose input is active
    bool sourceAttached = false;  // an input source attached to the frame
    bool embedded = false;
    bool rop = false;
    bool configPublished = false;  // the remote configuration object
    bool session = false;          // the configuration-database session
    bool alarmOnAbort = false;
    bool audibleAlarm = false;
    bool panel = false;  // the interpreter's panel component can be made
};

struct CommandUi {
    bool enabled = true;
    std::optional<bool> checked;  // none: not a check item
};

// The rule of a command; none for a command the frame leaves as it is (Show Status, the
// log document's and the framework's items).
std::optional<CommandUi> UpdateCommand(int id, const FrameMenuState& state);

// The "&Device" menu: "&Select Device" with one item per imager, then, for the checked
// imager, a separator and its plug-in options.
class DeviceMenuModel {
public:
    static constexpr size_t MAX_IMAGERS = ID_SELECT_DEVICE_LAST - ID_SELECT_DEVICE_FIRST + 1;
    static constexpr size_t MAX_OPTIONS = ID_DEVICE_OPTION_LAST - ID_DEVICE_OPTION_FIRST + 1;
    static constexpr int COLUMN_ITEMS = 16;

    struct Item {
        int id = 0;  // 0: separator
        std::string text;
        bool columnBreak = false;
    };

    // The imagers in database order; those past the last command number are not listed.
    // The check and the options go.
    void SetImagers(const std::vector<std::string>& names);
    const std::vector<Item>& Imagers() const { return m_imagers; }
    const Item* FindImager(int id) const;
    // The checked imager, null without one.
    const Item* Checked() const { return FindImager(m_checked); }
    void Check(int id) { m_checked = id; }
    void Uncheck() { m_checked = 0; }

    // The separator after "&Select Device" and the first MAX_OPTIONS texts as options (an
    // empty text a separator using no number).
    void SetOptions(const std::vector<std::string>& texts);
    void ClearOptions();
    bool HasOptions() const { return m_bOptions; }
    const std::vector<Item>& Options() const { return m_options; }
    const Item* FindOption(int id) const;

    // The menu as the window shows it.
    MenuEntry Menu(const std::string& title, const std::string& selectTitle) const;

private:
    std::vector<Item> m_imagers;
    std::vector<Item> m_options;
    bool m_bOptions = false;
    int m_checked = 0;
};

// The image-file dialog's option word (rotation, fit and wrong read only with Override
// Device), and the dialog's fields from a word.
uint32_t ImageFileOptions(const CImageFile& dialog);
void PresetImageFile(CImageFile& dialog, uint32_t options);

// The frame's settings in the Configure RIP dialog's units, and back. Back gives none
// when nothing changed.
struct RipSettings {
    int32_t reservedMemory = 0;  // bytes
    int32_t ioMemorySize = 0;    // bytes
    int32_t ioBufferSize = 0;    // bytes
    int32_t ioTimeout = 0;       // ms
    int32_t numRenderers = 0;
    int32_t bufferedMode = 0;
    int32_t processPriority = 0;
};
ConfigureRipValues ToDialogUnits(const RipSettings& settings);
std::optional<RipSettings> FromDialogUnits(const ConfigureRipValues& values, const RipSettings& stored,
                                           bool embedded);

}  // namespace vq::shell::ui

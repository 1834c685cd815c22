/*
 * Answers the four config operators with PostScript text built from the configuration database.
 * Execute picks out its commands and notes the reply buffer, and Answer locks the database,
 * collects the text, replies and unlocks. Each error path goes through ReplyError, which unlocks
 * too, so a finished call leaves nothing held. OnAbort may come from another thread, so
 * m_pDatabase is changed and tested under m_lock.
 */
#include "shell/interp/cpsi_config_handler.h"

#include <cstring>

#include "harness/plugin.h"
#include "shell/base/config_db_session.h"
#include "shell/base/ps_archive.h"
#include "shell/interp/cpsi_comment_filter.h"

namespace vq::shell {

namespace {

// Null for a missing value, another kind or a null text. The pointer refers to the value's own
// text and is not to be kept beyond the call.
const char* StringOf(const PSValue* value)
{
    return value && value->kind == kPSString && value->value.string ? value->value.string : nullptr;
}

// Escaping keeps a name with parentheses one PostScript string: "A(1)" is listed as "(A\(1\)) ".
// The trailing space separates it from the next.
void AppendName(std::string& list, const std::string& name)
{
    list += '(';
    CPSICommentFilter::AppendEscaped(list, name.data(), name.size());
    list += ") ";
}

}  // namespace

// The session is used here when a database is still held, so it must outlive the handler.
CPSIConfigHandler::~CPSIConfigHandler()
{
    UnlockConfig();
}

const char* CPSIConfigHandler::GetDeviceName(const PSValue* argument)
{
    if (const char* name = StringOf(argument))
        return name;
    return StringOf(DictionaryEntry(argument, "OutputDevice"));
}

const char* CPSIConfigHandler::GetSetupName(const PSValue* argument)
{
    return StringOf(DictionaryEntry(argument, "PSet"));
}

// The text is inserted unescaped, so it must not hold unbalanced parentheses. "no PSet" gives
// "/error (no PSet; ErrInfo: configdevice; )".
std::string CPSIConfigHandler::ErrorText(const char* text)
{
    return std::string("/error (") + text + "; ErrInfo: " + kErrorInfo + "; )";
}

// The wait happens before m_lock is taken, so OnAbort is not blocked by it. Call this only while
// no database is held, since the stored pointer is overwritten.
bool CPSIConfigHandler::LockConfig()
{
    if (!m_pSession)
        return false;
    CShellConfigDB* database = nullptr;
    if (m_pSession->Lock(&database, false, -1) != platform::S_OK || !database)
        return false;
    std::lock_guard lock(m_lock);
    m_pDatabase = database;
    return true;
}

void CPSIConfigHandler::UnlockConfig()
{
    CShellConfigDB* database;
    {
        std::lock_guard lock(m_lock);
        // Taking the pointer out under the lock lets one caller give the database back, and makes
        // further calls do nothing.
        database = std::exchange(m_pDatabase, nullptr);
    }
    if (database)
        m_pSession->Unlock(database, false);
}

void CPSIConfigHandler::OnEndOfData()
{
    UnlockConfig();
}

// m_lock is held across Cancel, so UnlockConfig cannot take the database away between the test and
// the call.
void CPSIConfigHandler::OnAbort()
{
    std::lock_guard lock(m_lock);
    if (m_pDatabase)
        m_pSession->Cancel();
}

// A text needs one byte less than the capacity, for the closing null: with 256 bytes, 255
// characters fit. A longer one is replaced by the range check error and the result is 0.
int CPSIConfigHandler::ReplyText(const std::string& text)
{
    // The interpreter's buffer bounds every reply; a cut reply would be broken syntax.
    const bool fits = text.size() < m_nCapacity;
    uint32_t length = m_nCapacity;
    SetReply(m_pReply, length, fits ? text.c_str() : ErrorText("range check").c_str());
    if (m_pReplyLength)
        *m_pReplyLength = length;
    return fits ? 1 : 0;
}

// Also serves a failed LockConfig, where the unlock finds nothing to give back.
int CPSIConfigHandler::ReplyError(const char* text)
{
    ReplyText(ErrorText(text));
    UnlockConfig();
    return 0;
}

// On entry replyLength is the buffer's capacity, on return the reply's length. A foreign command
// returns before the reply is touched. The stored pointers are good for this call alone.
int CPSIConfigHandler::Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply,
                               uint32_t& replyLength)
{
    const std::string command = context.name ? context.name : "";
    if (command != "configenumdevices" && command != "configenumsetups" && command != "configgetdevice" &&
        command != "configgetsetup")
        return PSI_NOT_HANDLED;
    m_pReply = reply;
    m_pReplyLength = &replyLength;
    m_nCapacity = replyLength;
    return Answer(command, argument);
}

int CPSIConfigHandler::Answer(const std::string& command, const PSValue* argument)
{
    if (!LockConfig())
        return ReplyError("no configuration");
    // Devices and setups found below belong to the locked database, so they are used only before
    // the unlock at the end.
    CShellConfigDB* db = m_pDatabase;
    std::string text;
    if (command == "configenumdevices") {
        text = "/ok [ ";
        harness::ConfigPosition position = db->GetStartImagerPosition();
        // The position becomes null after the last entry. No devices give "/ok [ ]", two give "/ok
        // [ (A) (B) ]".
        while (position) {
            std::string name;
            harness::CAImagerConfig* device = nullptr;
            db->GetNextImagerAssoc(position, name, device);
            AppendName(text, name);
        }
        text += "]\n";
    } else {
        const char* deviceName = GetDeviceName(argument);
        if (!deviceName)
            return ReplyError("no OutputDevice");
        harness::CAImagerConfig* device = db->FindDevice(deviceName);
        if (!device)
            return ReplyError("unknown OutputDevice");
        if (command == "configenumsetups") {
            text = "/ok [ ";
            harness::ConfigPosition position = device->GetStartSetupPosition();
            while (position) {
                std::string name;
                harness::CAImagerSetup* setup = nullptr;
                device->GetNextSetupAssoc(position, name, setup);
                AppendName(text, name);
            }
            text += "]\n";
        } else if (command == "configgetdevice") {
            CPSArchive ar;
            ar.OpenText(&text, 1, 0);
            ar.SubGroup("DeviceParams");
            device->Archive(ar);
            const harness::CAPlugin* plugin = db->FindDriver(device->GetPluginName().c_str());
            const harness::CAPluginParams& params = device->GetParams();
            // A device whose driver is not found, or which has no parameter data, is still
            // answered, just without the Params group: the driver's dictionary is needed to
            // describe the raw data.
            if (plugin && params.GetData() && ar.SubGroup("Params")) {
                ar.Store(plugin->GetDictionary(), params.GetData(), params.GetSize());
                ar.EndGroup();
            }
            ar.EndGroup();
        } else {
            const char* setupName = GetSetupName(argument);
            if (!setupName)
                return ReplyError("no PSet");
            harness::CAImagerSetup* setup = device->LookupSetup(setupName, 0);
            if (!setup)
                return ReplyError("unknown PSet");
            // The archive writes into text and is destroyed at the end of this branch, before the
            // reply reads the text.
            CPSArchive ar;
            ar.OpenText(&text, 1, 1);
            ar.SubGroup("SetupParams");
            setup->Archive(ar);
            ar.EndGroup();
        }
    }
    const int result = ReplyText(text);
    UnlockConfig();
    return result;
}

}  // namespace vq::shell

// The output device's extension commands: device selection, separations, pixel format,
// calibration curves, colour-profile settings, blank-plate checks, logging and the
// plug-in device's settings.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "harness/plugin.h"
#include "harness/plugin_device.h"
#include "shell/base/ps_archive.h"
#include "shell/interp/cpsi_comment_filter.h"
#include "shell/interp/cpsi_filter.h"
#include "shell/interp/psi_host.h"
#include "shell/interp/psi_output_device.h"

namespace vq::shell {

namespace {

constexpr const char* kOkNull = "/ok null";

// Gives null for a missing value and for one of another kind, so callers treat the two alike. The
// pointer belongs to the value tree.
const char* StringOf(const PSValue* v)
{
    return v && v->kind == kPSString && v->value.string ? v->value.string : nullptr;
}

// The last entry of the key: later entries win.
const PSValue* LastEntry(const PSValue* dictionary, const char* key)
{
    const PSValue* found = nullptr;
    if (dictionary && dictionary->kind == kPSDictionary)
        for (const PSValue* v = dictionary->value.children; v; v = v->next)
            if (v->key && std::strcmp(v->key, key) == 0)
                found = v;
    return found;
}

// Here the earliest entry wins, the opposite of LastEntry: for a key given as 1 and then 2 this
// finds the 1. SelectDevice uses LastEntry; the curve and pixel format commands use this one.
const PSValue* FirstEntry(const PSValue* dictionary, const char* key)
{
    if (dictionary && dictionary->kind == kPSDictionary)
        for (const PSValue* v = dictionary->value.children; v; v = v->next)
            if (v->key && std::strcmp(v->key, key) == 0)
                return v;
    return nullptr;
}

// Leaves the output untouched on failure, so callers can preset a default, as "deviceendpage" does
// with 0. A real number is not accepted, even a whole one.
bool IntegerOf(const PSValue* v, int32_t& out)
{
    if (!v || v->kind != kPSInteger)
        return false;
    out = v->value.integer;
    return true;
}

bool RealOf(const PSValue* v, double& out)
{
    if (v && v->kind == kPSInteger) {
        out = v->value.integer;
        return true;
    }
    if (v && v->kind == kPSReal) {
        out = v->value.real;
        return true;
    }
    return false;
}

// The numbers of an array (the reader keeps an array of exactly two numbers as a pair);
// taken up to the first element that is no number.
std::vector<double> NumbersOf(const PSValue* v)
{
    std::vector<double> out;
    if (v && v->kind == kPSPair) {
        // A pair has no children; its first number lies in the value and its second in a field of
        // its own. Without this case a two-element array would come out empty.
        out = {v->value.real, v->second};
    } else if (v && v->kind == kPSArray) {
        double d;
        // The loop ends at the first element that is no number, so [10 20 (x) 40] gives 10 and 20.
        for (const PSValue* e = v->value.children; e && RealOf(e, d); e = e->next)
            out.push_back(d);
    }
    return out;
}

bool IsArray(const PSValue* v)
{
    return v && (v->kind == kPSArray || v->kind == kPSPair);
}

void Reply(char* reply, uint32_t& replyLength, const std::string& text)
{
    SetReply(reply, replyLength, text.c_str());
}

// Builds an answer such as "/error (typecheck; ErrInfo: devicesetOCA; )". The info lands inside a
// PostScript string, so text that comes from the job must be escaped by the caller first.
std::string ErrorReply(const char* name, const std::string& info)
{
    return std::string("/error (") + name + "; ErrInfo: " + info + "; )";
}

// The curve's points from the dictionary's "NominalDensity" and "MeasuredDensity"
// percentages, pairwise while both arrays have an element.
void AddDensityPoints(const PSValue* parent, CCurve& curve)
{
    // Done before the checks, so a dictionary lacking either array does not leave the curve's
    // former points in place.
    curve.Reset(false);
    const PSValue* nominal = FirstEntry(parent, "NominalDensity");
    const PSValue* measured = FirstEntry(parent, "MeasuredDensity");
    if (!IsArray(nominal) || !IsArray(measured))
        return;
    const std::vector<double> n = NumbersOf(nominal);
    const std::vector<double> m = NumbersOf(measured);
    // Percentages become fractions: nominal [0 50 100] with measured [0 65 100] gives the points
    // (0, 0), (0.5, 0.65) and (1, 1). Surplus elements of the longer array are ignored.
    for (size_t i = 0; i < n.size() && i < m.size(); ++i)
        curve.AddPoint({n[i] * 0.01, m[i] * 0.01});
}

// Keys the job may load into the plug-in device's settings. Nothing that names a command
// or its switches, a folder, a file mode or a part of an output file's name.
constexpr const char* kJobSettableKeys[] = {
    "QZXColorGen",      "QZXFormat",       "QZXViewFormat",   "QZXCompress",   "QZXSoftCompress",
    "QZXViewResolution", "QZXViewQuality", "QZXCopies",       "QZXColorSuffix", "QZXFile8Dot3Name",
    "QZXStemMaxLength", "QZXRotation",     "QZXByteswap",     "QZXCyanPlane",  "QZXMagentaPlane",
    "QZXYellowPlane",   "QZXBlackPlane",
};

}  // namespace

// Takes the key with or without one leading slash and compares it whole and case-sensitively:
// "/QZXCopies" matches, "qzxcopies" does not. A null key is refused.
bool CPSIOutputDevice::IsJobSettableKey(const char* key)
{
    if (!key)
        return false;
    const std::string_view name = key[0] == '/' ? key + 1 : key;
    return std::any_of(std::begin(kJobSettableKeys), std::end(kJobSettableKeys),
                       [&](const char* k) { return name == k; });
}

std::vector<std::string> CPSIOutputDevice::GetBlankCheckList() const
{
    std::vector<std::string> names;
    // strnlen limits the read to the slot, so a name that fills it completely needs no terminating
    // zero.
    for (int i = 0; i < m_nBlankNames; ++i)
        names.emplace_back(m_blankNames[i], strnlen(m_blankNames[i], kBlankCheckNameBytes));
    return names;
}

bool CPSIOutputDevice::GetBlankMargins(float margins[4]) const
{
    // The margins are copied even when no window is in force; the return value tells whether they
    // count.
    std::copy(std::begin(m_blankMargins), std::end(m_blankMargins), margins);
    return m_bBlankWindow;
}

// Matches the command's name and hands the operand on. PSI_NOT_HANDLED means the name is none of
// these, and the reply is then untouched. Several commands ignore an operand of the wrong kind and
// still answer ok, so a job cannot tell from that reply whether the setting was taken.
int CPSIOutputDevice::Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply,
                              uint32_t& replyLength)
{
    const std::string_view command = context.name ? context.name : "";
    const PSValue* operand = argument;
    auto ok = [&] {
        Reply(reply, replyLength, kOkNull);
        return PSI_HANDLED;
    };
    // The commands that write no reply answer what the host put there.
    auto unchanged = [&](int result) {
        // The length comes in as the buffer's capacity and must go out as the length of the text
        // already in it. The capacity bounds the scan, and without a buffer the length is 0.
        replyLength = reply ? static_cast<uint32_t>(strnlen(reply, replyLength)) : 0;
        return result;
    };

    if (command == "devicesetdevice")
        return SelectDevice(operand, reply, replyLength);
    if (command == "devicegetdevice") {
        std::string text = "/ok << /OutputDevice (";
        // Both names go inside PostScript strings, where an unescaped parenthesis or backslash
        // would change how the reply is read.
        CPSICommentFilter::AppendEscaped(text, m_strDeviceName.data(), m_strDeviceName.size());
        text += ") /PSet (";
        CPSICommentFilter::AppendEscaped(text, m_strSetupName.data(), m_strSetupName.size());
        text += ") >>";
        Reply(reply, replyLength, text);
        return PSI_HANDLED;
    }
    if (command == "devicesetcolor") {
        if (const char* name = StringOf(operand))
            AnnounceColor(name);
        return ok();
    }
    if (command == "devicecustomcolor") {
        DefineCustomColors(operand);
        return ok();
    }
    if (command == "devicesetgamma") {
        if (operand && operand->kind == kPSDictionary)
            SetGammaCurves(operand);
        return ok();
    }
    if (command == "devicesettones") {
        if (operand && operand->kind == kPSDictionary)
            SetToneCurves(operand);
        return ok();
    }
    if (command == "devicegettransfer") {
        std::string proc;
        const char* name = StringOf(operand);
        if (!GetTransfer(name ? name : "", proc))
            proc = "{}";
        const std::string text = "/ok " + proc;
        // The procedure is long; a cut one would be broken syntax.
        if (text.size() >= replyLength) {
            Reply(reply, replyLength, ErrorReply("range check", "devicegettransfer"));
            return PSI_ERROR_REPLY;
        }
        Reply(reply, replyLength, text);
        return PSI_HANDLED;
    }
    if (command == "devicesetpixel") {
        if (operand && operand->kind == kPSDictionary)
            SetPixelFormat(operand);
        return ok();
    }
    if (command == "devicesetjobid")
        return ok();
    if (command == "devicegetparams")
        return GetDeviceSettings(reply, replyLength);
    if (command == "devicesetparams")
        return SetDeviceSettings(operand, reply, replyLength);
    if (command == "deviceendpage") {
        // The default counts as a normal end of page, so a missing or non-integer operand is
        // treated like reason 0. Other reasons arm the page but record no page name and do not
        // raise the count. After a failed job nothing is recorded, though the answer is still ok.
        int32_t reason = 0;
        IntegerOf(operand, reason);
        if (!m_bJobFailed) {
            m_setup.pageArmed = 1;
            if (reason == 0) {
                m_pageNames.Add(m_strCurrentColor);
                ++m_nEndedPages;
            }
        }
        return ok();
    }
    if (command == "devicesetoca")
        return SetColorProfile(operand, context.callWord, reply, replyLength);
    if (command == "devicesetsepdetails") {
        std::vector<std::string> names;
        if (operand && operand->kind == kPSDictionary)
            for (const PSValue* e = operand->value.children; e; e = e->next) {
                int32_t ignore = 0;
                const PSValue* flag = e->kind == kPSDictionary ? FirstEntry(e, "IgnoreBlank") : nullptr;
                // A flag is on if it is the boolean true or a non-zero integer; any other kind
                // counts as off. Entries without a key are left out.
                const bool set = flag && ((flag->kind == kPSBoolean && flag->value.boolean) ||
                                          (IntegerOf(flag, ignore) && ignore != 0));
                if (set && e->key)
                    names.emplace_back(e->key);
            }
        // Called even with no names, so an operand that is no dictionary or sets no flag hands
        // over an empty list.
        SetBlankCheckList(names);
        return unchanged(PSI_HANDLED);
    }
    if (command == "shelllogmessage") {
        const char* text = StringOf(operand);
        if (!text || !*text)
            return unchanged(PSI_ERROR_REPLY);
        std::string line(text);
        const size_t cr = line.find('\r');
        // Adds a line end when there is none or when text follows the first one. "abc\r\n" has its
        // return at 3, and 3 + 2 equals the size 5, so it stays; "a\r\nb" gives 3 against 4 and
        // gets one more.
        if (cr == std::string::npos || cr + 2 < line.size())
            line += "\r\n";
        Log(line);
        return unchanged(PSI_HANDLED);
    }
    if (command == "devicesetignorespace") {
        float m[4];
        const char* text = StringOf(operand);
        // Zeros are set before the text is parsed, so text without four numbers does not leave the
        // former margins in force.
        SetBlankMargins(0, 0, 0, 0);
        if (!text || std::sscanf(text, " %f %f %f %f ", &m[0], &m[1], &m[2], &m[3]) != 4)
            return unchanged(PSI_ERROR_REPLY);
        SetBlankMargins(m[0], m[1], m[2], m[3]);
        m_bBlankWindow = true;
        return unchanged(PSI_HANDLED);
    }
    if (command == "deviceloading" || command == "ignorenegative") {
        // Anything but a boolean counts as false. The conditional below selects the field to be
        // written, as the two commands differ in nothing else.
        const int32_t flag = operand && operand->kind == kPSBoolean ? operand->value.boolean : 0;
        (command == "deviceloading" ? m_setup.loadingFlag : m_setup.ignoreNegative) = flag;
        return ok();
    }
    return PSI_NOT_HANDLED;
}

// Takes either a device name or a dictionary. In a dictionary "OutputPlugin" takes precedence and
// is started with "DeviceType"; otherwise "OutputDevice" is started with "PSet". Every failure
// turns output off and answers with an error.
int CPSIOutputDevice::SelectDevice(const PSValue* operand, char* reply, uint32_t& replyLength)
{
    uint32_t error;
    std::string deviceName;
    if (const char* name = StringOf(operand)) {
        deviceName = name;
        error = StartJobOutput(name, nullptr, false);
    } else if (operand && operand->kind == kPSDictionary) {
        const char* plugin = StringOf(LastEntry(operand, "OutputPlugin"));
        const char* device = StringOf(LastEntry(operand, "OutputDevice"));
        const char* type = StringOf(LastEntry(operand, "DeviceType"));
        const char* setup = StringOf(LastEntry(operand, "PSet"));
        deviceName = device ? device : "";
        error = plugin ? StartJobOutput(plugin, type, true) : StartJobOutput(device, setup, false);
    } else {
        Reply(reply, replyLength, ErrorReply("typecheck", "pagedevice"));
        m_bOutputEnabled = 0;
        return PSI_ERROR_REPLY;
    }
    if (error == 0) {
        // The curves belonged to the former device, so they go only once the new one has started.
        m_gammaCurves.RemoveAll();
        m_toneCurves.RemoveAll();
        Reply(reply, replyLength, kOkNull);
        return PSI_HANDLED;
    }
    const char* name = error == PSI_DEVICE_UNKNOWN         ? "undefined device"
                       : error == 0x90000007               ? "undefined plugin"
                       : error == PSI_DEVICE_NO_DATABASE   ? "no configuration"
                                                           : "unknown select error";
    std::string info;
    // The name comes from the job and is quoted inside the reply's string, so it must be escaped.
    CPSICommentFilter::AppendEscaped(info, deviceName.data(), deviceName.size());
    Reply(reply, replyLength, ErrorReply(name, info));
    m_bOutputEnabled = 0;
    return PSI_ERROR_REPLY;
}

int CPSIOutputDevice::GetDeviceSettings(char* reply, uint32_t& replyLength)
{
    harness::CAPlugin* plugin = m_pDevice ? m_pDevice->GetPlugin() : nullptr;
    if (!plugin || !m_pDevice->GetParams().GetData()) {
        Reply(reply, replyLength, "/EmptyDevice << >>");
        return PSI_HANDLED;
    }
    const harness::CAPluginParams& params = m_pDevice->GetParams();
    std::string text;
    CPSArchive ar;
    ar.OpenText(&text, 1, 1);
    // The group's name tells the reader whether the settings belong to a borrowed device or to a
    // direct one.
    ar.SubGroup(m_bBorrowed ? "BufferedDevice" : "DirectDevice");
    ar.Store(plugin->GetDictionary(), params.GetData(), params.GetSize());
    // The group must be closed before the text is measured below, or its end would be missing from
    // the length and from the reply.
    ar.EndGroup();
    if (text.size() >= replyLength)
        text = ErrorReply("range check", "/devicegetparams");
    Reply(reply, replyLength, text);
    return PSI_HANDLED;
}

int CPSIOutputDevice::SetDeviceSettings(const PSValue* operand, char* reply, uint32_t& replyLength)
{
    if (!operand || operand->kind != kPSDictionary) {
        Reply(reply, replyLength, kOkNull);
        return PSI_HANDLED;
    }
    // A job may not reach the settings that run commands or choose where files go.
    for (const PSValue* e = operand->value.children; e; e = e->next)
        if (!IsJobSettableKey(e->key)) {
            // One refused key rejects the whole dictionary. The check runs over all entries before
            // anything is loaded, so no part of a refused dictionary takes effect.
            Log(std::string("devicesetparams: refused key ") + (e->key ? e->key : "(none)"));
            Reply(reply, replyLength, "/error (invalidaccess; ErrInfo: devicesetparams; )");
            return PSI_ERROR_REPLY;
        }
    harness::CAPlugin* plugin = m_pDevice ? m_pDevice->GetPlugin() : nullptr;
    if (!plugin || !m_pDevice->GetParams().GetData()) {
        Reply(reply, replyLength, kOkNull);
        return PSI_HANDLED;
    }
    // The entries are loaded into a separate object that starts from the current settings, and
    // SetParams hands it to the device only after the load is complete.
    harness::CAPluginParams params = m_pDevice->GetParams();
    CPSArchive ar;
    ar.OpenTree(operand->value.children, 0, 1);
    ar.Load(plugin->GetDictionary(), params);
    m_pDevice->SetParams(&params);
    Reply(reply, replyLength, kOkNull);
    return PSI_HANDLED;
}

int CPSIOutputDevice::SetColorProfile(const PSValue* operand, void* callWord, char* reply, uint32_t& replyLength)
{
    if (!operand || operand->kind != kPSDictionary) {
        Reply(reply, replyLength, ErrorReply("typecheck", "devicesetOCA"));
        return PSI_ERROR_REPLY;
    }
    // The device's own profile object takes precedence over the host's. With neither, the entries
    // are ignored and the answer is still ok.
    CPSIColorProfile* profile = m_pColorProfile;
    if (!profile)
        if (CPSILibraryHost* host = CPSILibraryHost::Current())
            profile = host->GetColorProfile();
    if (profile)
        for (const PSValue* e = operand->value.children; e; e = e->next) {
            if (!e->key)
                continue;
            const std::string_view key = e->key;
            int32_t number = 0;
            // An entry of the wrong type fails this test, matches no later branch and is skipped,
            // so the former setting stays.
            if (key == "ToneCompression" && IntegerOf(e, number)) {
                profile->SetToneCompression(number);
            } else if (key == "RenderingIntent" && IntegerOf(e, number)) {
                profile->SetRenderingIntent(number);
            } else if (key == "PressProfile" || key == "ProofProfile" || key == "DeviceLinkProfile") {
                const char* name = StringOf(e);
                const auto slot = key == "PressProfile"   ? CPSIColorProfile::kPressProfile
                                  : key == "ProofProfile" ? CPSIColorProfile::kProofProfile
                                                          : CPSIColorProfile::kDeviceLinkProfile;
                // A refused name is logged, but the loop goes on and the reply stays ok; the slot
                // keeps its former name.
                if (name && !profile->SetProfile(slot, name))
                    Log(std::string("devicesetoca: refused ") + e->key + " \"" + name +
                        "\": not a name inside the profile folder");
            } else if (key == "DeviceOption") {
                const bool on = (e->kind == kPSBoolean && e->value.boolean) ||
                                (IntegerOf(e, number) && number != 0);
                // A false option does not turn conversion off but selects the press and proof
                // pair. EndPage resets the mode to off, so a job has to send this entry again for
                // a later page.
                profile->SetMode(on ? CPSIColorProfile::kDeviceLink : CPSIColorProfile::kPressProof);
                if (callWord)
                    static_cast<DeviceParams*>(callWord)->colorConversion = profile->GetCallbackRecord();
            }
        }
    Reply(reply, replyLength, kOkNull);
    return PSI_HANDLED;
}

void CPSIOutputDevice::SetPixelFormat(const PSValue* operand)
{
    int32_t values = 0, interleaving = 0;
    const char* model = StringOf(FirstEntry(operand, "ProcessColorModel"));
    // All three entries are required, even the interleaving that the gray case does not use. If
    // one is missing or of the wrong type, the format stays as it was.
    if (!IntegerOf(FirstEntry(operand, "ValuesPerComponent"), values) ||
        !IntegerOf(FirstEntry(operand, "InterleavingStyle"), interleaving) || !model)
        return;
    int b;
    // The number of levels becomes a depth: 16 levels take 4 bits and 256 take 8. Six is no power
    // of two and is passed on as -6, so the depth can be negative. Other counts change nothing.
    switch (values) {
    case 2: b = 1; break;
    case 6: b = -6; break;
    case 16: b = 4; break;
    case 256: b = 8; break;
    default: return;
    }
    const std::string_view m = model;
    if (m == "DeviceGray") {
        SetColorType(b == 1 ? 1 : 2);
        SetColorBits(b, 0, 0, 0);
        SetColorValues(0, 0, 0, 65535);
    } else if (m == "DeviceRGB" && interleaving == 2) {
        SetColorType(3);
        SetColorBits(b, b, b, 0);
        SetColorValues(1, 2, 3, 0);
    } else if (m == "DeviceCMYK" && (interleaving == 2 || interleaving == 3)) {
        // Style 2 gives type 4 and style 3 gives type 6. A combination of model and style that no
        // branch names leaves the format unchanged.
        SetColorType(interleaving == 2 ? 4 : 6);
        SetColorBits(b, b, b, b);
        SetColorValues(1, 2, 3, 4);
    }
}

// Expects an array of arrays, each with four numbers and a name, such as [0 0.5 1 0 (Orange)]. The
// first malformed element ends the loop; the colours before it stay defined.
void CPSIOutputDevice::DefineCustomColors(const PSValue* operand)
{
    if (!operand || operand->kind != kPSArray)
        return;
    for (const PSValue* e = operand->value.children; e; e = e->next) {
        if (e->kind != kPSArray)
            return;
        double cmyk[4];
        const PSValue* v = e->value.children;
        for (double& c : cmyk) {
            // RealOf fails on null, which covers arrays that are too short, and its success
            // guarantees that v can be followed to the next element.
            if (!RealOf(v, c))
                return;
            v = v->next;
        }
        const char* name = StringOf(v);
        if (!name)
            return;
        SeparationRecord record;
        record.alias = name;
        record.colorant = ColorantValue(float(cmyk[0]), float(cmyk[1]), float(cmyk[2]), float(cmyk[3]));
        m_separations.Insert(name, record);
    }
}

void CPSIOutputDevice::SetGammaCurves(const PSValue* operand)
{
    m_gammaCurves.RemoveAll();
    // A single unnamed curve that serves all colours. GetTransfer fetches it by index 0, so it
    // must stay the first in the list.
    CNamedCurve* curve = m_gammaCurves.Add("", 0, 1);
    AddDensityPoints(operand, curve->GetCurve());
}

void CPSIOutputDevice::SetToneCurves(const PSValue* operand)
{
    // Cleared before the operand is examined, so a command without "GainCurves" removes the former
    // curves.
    m_toneCurves.RemoveAll();
    const PSValue* gains = FirstEntry(operand, "GainCurves");
    if (!gains || gains->kind != kPSDictionary)
        return;
    for (const PSValue* e = gains->value.children; e; e = e->next) {
        if (!e->key)
            continue;
        // A colour defined through "devicecustomcolor" supplies its own colorant; otherwise it is
        // derived from the name. The custom colours must therefore be defined before the tone
        // curves for this to take effect.
        const SeparationRecord* known = m_separations.Find(e->key);
        const ColorantValue colorant = known ? known->colorant : ColorantValue::FromName(e->key);
        CNamedCurve* curve = m_toneCurves.Add(e->key, colorant.ToColorRef(), 1);
        AddDensityPoints(e, curve->GetCurve());
    }
}

// Joins the common gamma curve with the colour's own tone curve, or takes whichever exists, and
// writes the inverse as a procedure. With neither curve it returns false and leaves the text
// alone.
bool CPSIOutputDevice::GetTransfer(const std::string& colorName, std::string& text)
{
    const CNamedCurve* tone = m_toneCurves.Find(colorName);
    const CNamedCurve* gamma = m_gammaCurves.GetAt(0);
    if (!tone && !gamma)
        return false;
    CNamedCurve transfer("", 0, 1);
    if (gamma) {
        transfer.SetCurve(gamma->GetCurve());
        if (tone)
            transfer.Compose(*tone);
    } else {
        transfer.SetCurve(tone->GetCurve());
    }
    CCurve inverse;
    // The curves map nominal to measured density, while the transfer must ask for the value that
    // yields a wanted density. If 0.5 measures as 0.65, the inverse turns 0.65 back into 0.5.
    transfer.Invert(inverse);
    transfer.SetCurve(inverse);
    transfer.GetTransferProc(text);
    return true;
}

}  // namespace vq::shell

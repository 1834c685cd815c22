/*
 * Carries out the stream commands by matching the argument's key against a fixed table, reading
 * the named arguments from its dictionary and acting on the channel's stream list. Handler classes
 * are found by enumerating the category anew for each request and comparing user type names. The
 * reply is built in the caller's buffer; on failure an error text replaces whatever was written
 * there. Allocation failures and COM errors raised while a command is carried out become error
 * replies too.
 */
#include "shell/remote/stream_commands.h"

#include <cstring>
#include <optional>

#include "platform/com/activation.h"
#include "platform/com/categories.h"
#include "platform/com/com_module.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/remote/erip_channel.h"

using namespace vq::platform;

namespace vq::shell {

// Writes ahead through a local position and commits m_nPos only when the whole text fits, so a
// failed call leaves the length as it was, though bytes past it may have changed. Escaped, "a(b"
// takes 4 bytes: a capacity of 4 holds it without a closing zero, a capacity of 3 refuses it at
// the "b".
bool CStreamReply::Append(std::string_view text, bool escape)
{
    uint32_t pos = m_nPos;
    for (char c : text) {
        const bool special = escape && (c == '(' || c == ')' || c == '\\');
        if (pos + (special ? 2u : 1u) > m_nCapacity)
            return false;
        if (special)
            m_pBuffer[pos++] = '\\';
        m_pBuffer[pos++] = c;
    }
    m_nPos = pos;
    Terminate();
    return true;
}

// Three appends act as one: if the text or the closing parenthesis does not fit, the position goes
// back to before the opening one and the zero is put there again.
bool CStreamReply::AppendString(std::string_view text)
{
    const uint32_t start = m_nPos;
    if (Append("(") && Append(text, true) && Append(")"))
        return true;
    m_nPos = start;
    Terminate();
    return false;
}

void CStreamReply::Set(std::string_view text)
{
    m_nPos = 0;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(text.size(), m_nCapacity));
    // An empty text may come with a null pointer, which memcpy must not be given even for 0 bytes.
    if (n)
        std::memcpy(m_pBuffer, text.data(), n);
    m_nPos = n;
    Terminate();
}

// Builds the text aside and writes it from position 0, so it can follow a half-built reply. Code
// "error" with message "a(b" becomes "/error (a\(b)".
void CStreamReply::SetError(std::string_view code, std::string_view message)
{
    std::string text = "/";
    text += code;
    text += " (";
    for (char c : message) {
        if (c == '(' || c == ')' || c == '\\')
            text += '\\';
        text += c;
    }
    text += ')';
    Set(text);
}

void CStreamReply::Terminate()
{
    // A full buffer gets no zero, so its reader must go by Length.
    if (m_nPos < m_nCapacity)
        m_pBuffer[m_nPos] = 0;
}

namespace {

// The classes of the stream-handler category with their user type names, in the
// category manager's order; nothing when the manager or the enumeration cannot be had.
std::optional<std::vector<std::pair<CLSID, std::string>>> HandlerClasses()
{
    ComPtr<ICatInformation> categories;
    if (co_create_instance(CLSID_StdComponentCategoriesMgr, nullptr, kHandlerClassContext, ICatInformation::iid,
                           categories.put_void()) < 0)
        return std::nullopt;
    ComPtr<IEnumGUID> classes;
    if (categories->EnumClassesOfCategories(1, &CATID_StreamHandler, 0, nullptr, classes.put()) < 0 || !classes)
        return std::nullopt;
    std::vector<std::pair<CLSID, std::string>> found;
    GUID clsid{};
    uint32_t fetched = 0;
    // Any other result ends the loop, a failure included; the classes found until then are still
    // returned.
    while (classes->Next(1, &clsid, &fetched) == S_OK && fetched == 1) {
        OLECHAR* name = nullptr;
        if (ole_reg_get_user_type(clsid, 1, &name) < 0 || !name)
            continue;  // no user type name: passed over
        // A class that cannot be listed is passed over too.
        try {
            found.emplace_back(clsid, wide_to_ansi(name));
        } catch (const ComError&) {
            // Taken and dropped, so that it is not read later as the description of another
            // failure.
            take_error_info();
        } catch (const std::bad_alloc&) {
        }
        // Reached after either caught exception too, so the name is freed there as well.
        CoTaskMemFree(name);
    }
    return found;
}

// A BSTR freed however the scope is left.
struct OwnedBstr {
    // Null until a getter fills it; SysFreeString accepts null.
    BSTR text = nullptr;
    OwnedBstr() = default;
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    ~OwnedBstr() { SysFreeString(text); }
};

// Argument access in the command's dictionary.
struct Arguments {
    const PSValue* first = nullptr;

    // A string or null entry of the key; nothing for null, absent or no dictionary.
    std::optional<std::string> Text(const char* key) const
    {
        // An entry of the key with another kind does not end the search: an integer Name followed
        // by a string Name yields the string.
        for (const PSValue* node = first; node; node = node->next) {
            if (!node->key || std::strcmp(node->key, key) != 0)
                continue;
            if (node->kind == kPSString)
                return std::string(node->value.string ? node->value.string : "");
            if (node->kind == kPSNull)
                return std::nullopt;
        }
        return std::nullopt;
    }
    // Nothing when the key is absent, which lets streamenable tell a missing Enable from a false
    // one.
    std::optional<bool> Flag(const char* key) const
    {
        for (const PSValue* node = first; node; node = node->next)
            if (node->key && std::strcmp(node->key, key) == 0)
                return node->value.integer != 0;
        return std::nullopt;
    }
};

// The pointer is good only while the optional it came from lives unchanged. Null means absent; an
// empty string gives a pointer to its zero.
const char* Ptr(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

// The first match in the category manager's order wins, and clsid is written only then. The
// comparison is exact, case included.
bool FindHandlerClass(std::string_view name, CLSID* clsid)
{
    if (name.empty())
        return false;
    auto classes = HandlerClasses();
    if (!classes)
        return false;
    for (const auto& [id, userType] : *classes) {
        if (ansi_to_wide(userType) == ansi_to_wide(name)) {
            *clsid = id;
            return true;
        }
    }
    return false;
}

// On entry replyLength is the buffer's capacity, on return the reply's length. A command that is
// not in the table leaves both the length and the buffer untouched.
int CERipChannel::Execute(const PSIExtCallContext&, const PSValue* argument, char* replyBuffer,
                          uint32_t& replyLength)
{
    // The index found here is the case number in the switch below, and the loop counts to 7:
    // adding or moving a command means changing table, loop and switch together.
    static const char* const kCommands[] = {"streamenumhandlers", "streamcreate", "streamclose", "streamopen",
                                            "streamdestroy",      "streamenable", "streamtemplate"};
    const char* command = argument && argument->key ? argument->key : "";
    int which = -1;
    for (int i = 0; i < 7; ++i)
        if (std::strcmp(command, kCommands[i]) == 0) {
            which = i;
            break;
        }
    if (which < 0)
        return PSI_NOT_HANDLED;

    CStreamReply reply(replyBuffer, replyLength);
    auto error = [&](const char* code, const char* message) {
        reply.SetError(code, message);
        replyLength = reply.Length();
        return PSI_ERROR_REPLY;
    };
    auto ok = [&] {
        reply.Set("/ok null");
        replyLength = reply.Length();
        return PSI_HANDLED;
    };
    Arguments args;
    // With any other kind of argument the list stays null, and every lookup then reports its key
    // as absent.
    if (argument->kind == kPSDictionary)
        args.first = argument->value.children;
    const auto name = args.Text("Name");
    const std::u16string wideName = name ? ansi_to_wide(*name) : std::u16string();
    const OLECHAR* nameArg = name ? wideName.c_str() : nullptr;

    // streamcreate's steps; streamopen runs them too. Null: created.
    auto create = [&]() -> std::optional<std::pair<const char*, const char*>> {
        // Each failure carries its own code and message; streamcreate sends them on, while
        // streamopen answers with its own.
        if (!name)
            return std::make_pair("errinvalid", "invalid input stream name");
        // Null means no such stream, kFindError that the search failed. The latter is a marker,
        // not an object, and must be ruled out before Release.
        IInputStream2* found = m_streams.FindByName(nameArg);
        if (found == CInputStreamList::kFindError)
            return std::make_pair("errnotexist", "error during find");
        if (found) {
            found->Release();
            return std::make_pair("errexists", "input channel already exists");
        }
        const auto handlerName = args.Text("Handler");
        CLSID clsid{};
        if (!handlerName || !FindHandlerClass(*handlerName, &clsid))
            return std::make_pair("error", "unknown stream handler");
        ComPtr<IInputStreamHandler> handler;
        if (co_create_instance(clsid, nullptr, kHandlerClassContext, IInputStreamHandler::iid,
                               handler.put_void()) < 0 ||
            !handler)
            return std::make_pair("error", "input channel create failed");
        const char* reason = nullptr;
        const auto setup = args.Text("Setup");
        const auto params = args.Text("Params");
        // Setup and Params go in as null when absent; otherwise they point into the optionals
        // above, which outlive the call.
        if (CreateStream(handler.get(), name->c_str(), handlerName->c_str(), Ptr(setup), Ptr(params), &reason) < 0)
            return std::make_pair("error", reason ? reason : "stream setup failed");
        return std::nullopt;
    };

    try {
        switch (which) {
        case 0: {  // streamenumhandlers
            // Two classes named A and B(1) give "/ok [ (A) (B\(1\)) ]". A name that does not fit
            // stops the loop, since the list is sent whole or not at all.
            auto classes = HandlerClasses();
            int listed = 0;
            bool overflow = false;
            if (classes && !classes->empty()) {
                overflow = !reply.Append("/ok [ ");
                for (size_t i = 0; !overflow && i < classes->size(); ++i) {
                    if (!reply.AppendString((*classes)[i].second) || !reply.Append(" "))
                        overflow = true;
                    else
                        ++listed;
                }
                if (!overflow && !reply.Append("]"))
                    overflow = true;
            }
            // Covers a failed enumeration, an empty category and a first name that does not fit;
            // the overflow answer needs at least one name listed.
            if (listed == 0)
                return error("error", "COM enumerate failed");
            if (overflow)
                return error("erroverflow", "response buffer overflow");
            replyLength = reply.Length();
            return PSI_HANDLED;
        }
        case 1:  // streamcreate
            if (auto failure = create())
                return error(failure->first, failure->second);
            return ok();
        case 2:  // streamclose
            // Closing disables the stream but does not take it out of the list, as streamdestroy
            // does.
            if (EnableStream(Ptr(name), false, nullptr) < 0)
                return error("errunknown", "unknown stream handler");
            return ok();
        case 3: {  // streamopen
            // A missing stream is created from the same arguments. For one that exists, Handler
            // and Params are not looked at; only its Setup may be changed before it is enabled.
            IInputStream2* found = m_streams.FindByName(nameArg);
            if (found == CInputStreamList::kFindError)
                return error("errunknown", "unknown stream handler");
            if (!found) {
                if (create())
                    return error("errunknown", "unknown stream handler");
            } else {
                const auto setup = args.Text("Setup");
                BSTR current = nullptr;
                if (found->get_Setup(&current) >= 0) {
                    // Optionals keep a null setup apart from an empty one. A stream set up with
                    // "a" and opened without Setup differs, so null is put; opened with "a" again,
                    // it is left alone.
                    const std::optional<std::u16string> now =
                        current ? std::optional<std::u16string>(bstr_view(current)) : std::nullopt;
                    const std::optional<std::u16string> wanted =
                        setup ? std::optional<std::u16string>(ansi_to_wide(*setup)) : std::nullopt;
                    if (now != wanted) {
                        BSTR value = setup ? bstr_from_ansi(*setup) : nullptr;
                        found->put_Setup(value);
                        SysFreeString(value);
                    }
                }
                SysFreeString(current);
                found->Release();
            }
            if (EnableStream(Ptr(name), true, nullptr) < 0)
                return error("errunknown", "unknown stream handler");
            return ok();
        }
        case 4:  // streamdestroy
            if (!name || !m_streams.RemoveByName(nameArg, true))
                return error("errunknown", "unknown stream handler");
            return ok();
        case 5: {  // streamenable
            const auto enable = args.Flag("Enable");
            if (!enable)
                return error("errinvalid", "invalid enable parameter");
            const char* reason = nullptr;
            if (EnableStream(Ptr(name), *enable, &reason) < 0)
                return error("errhandler", reason ? reason : "enable/disable failed");
            return ok();
        }
        case 6: {  // streamtemplate
            const auto handlerName = args.Text("Handler");
            CLSID clsid{};
            if (!handlerName || !FindHandlerClass(*handlerName, &clsid))
                return error("error", "unknown stream handler");
            // A fresh instance of the handler class supplies the template; no stream is looked up
            // or added.
            ComPtr<IStreamTemplate> stencil;
            if (co_create_instance(clsid, nullptr, kHandlerClassContext, IStreamTemplate::iid,
                                   stencil.put_void()) < 0 ||
                !stencil)
                return error("error", "input channel create failed");
            // The conversions below can raise, and these owners free both strings then as well.
            OwnedBstr form, defaults;
            HRESULT hr = stencil->get_Form(&form.text);
            if (hr >= 0)
                hr = stencil->get_DefaultParams(&defaults.text);
            stencil.reset();
            const std::string formText = wide_to_ansi(bstr_view(form.text));
            const std::string defaultsText = wide_to_ansi(bstr_view(defaults.text));
            if (hr < 0)
                return error("error", "get template data failed");
            // The chain stops at the first piece that does not fit, and the error text then
            // overwrites the part already written.
            if (!reply.Append("/ok << /DefaultParams ") || !reply.AppendString(defaultsText) ||
                !reply.Append(" /Form ") || !reply.AppendString(formText) || !reply.Append(" >>"))
                return error("error", "response buffer overflow");
            replyLength = reply.Length();
            return PSI_HANDLED;
        }
        }
    } catch (const std::bad_alloc&) {
        return error("errhandler", "");
    } catch (const ComError&) {
        // Raised by a handler or a conversion: its description, if it left one.
        const std::optional<ErrorInfo> info = take_error_info();
        // SetError copies the description into the reply while info still owns it.
        return error("errhandler", info ? info->description.c_str() : "");
    }
    // Not reached: the index is 0 to 6 here, and each of those cases returns.
    return PSI_NOT_HANDLED;
}

}  // namespace vq::shell

/*
 * Answers the interpreter's "shell..." queries from the mode flag, build time and version held as
 * public members. The constructor adds the handler to the host singleton; Execute then matches the
 * query name, builds the reply text and has reply_with copy it into the caller's buffer. A name it
 * does not know returns PSI_NOT_HANDLED with the reply untouched.
 */
#include "shell/frame/shell_query_handler.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace vq::shell {

CShellQueryHandler::CShellQueryHandler(CPSIHost* interpreterHost) : m_pInterpreterHost(interpreterHost)
{
    // Registration goes to the singleton, not to the host passed in; the pointer is kept so that
    // the destructor unregisters from the same object.
    m_pRegisteredHost = CPSIHost::GetInstance();
    if (m_pRegisteredHost)
        m_pRegisteredHost->AddHandler(this);
}

CShellQueryHandler::~CShellQueryHandler()
{
    // The handler is removed first, while the instance is still held.
    if (m_pRegisteredHost) {
        m_pRegisteredHost->RemoveHandler(this);
        CPSIHost::ReleaseInstance();
    }
}

namespace {

// Writes the reply when it fits the capacity (with its terminator); else the error reply
// naming the query, or an empty reply when even that does not fit.
int reply_with(const std::string& text, const char* query, char* reply, uint32_t& replyLength)
{
    // replyLength is the capacity on entry and the text length, without terminator, on return.
    const uint32_t capacity = replyLength;
    // The strict comparison leaves a byte for the terminator: "/ok true" has 8 characters and
    // needs a capacity of 9.
    if (reply && text.size() < capacity) {
        std::memcpy(reply, text.c_str(), text.size() + 1);
        replyLength = static_cast<uint32_t>(text.size());
        return PSI_HANDLED;
    }
    const std::string error = std::string("/error (") + query + "; ErrInfo: overflown response buffer; )";
    if (reply && error.size() < capacity) {
        std::memcpy(reply, error.c_str(), error.size() + 1);
        replyLength = static_cast<uint32_t>(error.size());
    } else {
        // A null reply buffer also ends here, with length 0.
        if (reply && capacity > 0)
            reply[0] = '\0';
        replyLength = 0;
    }
    return PSI_ERROR_REPLY;
}

std::string ok_text(const std::string& value) { return "/ok (" + value + ")"; }

}  // namespace

int CShellQueryHandler::Execute(const PSIExtCallContext& context, const PSValue*, char* reply, uint32_t& replyLength)
{
    const char* query = context.name ? context.name : "";
    const auto is = [query](const char* word) { return std::strcmp(query, word) == 0; };
    const char* const notEmbedded = m_bEmbedded ? "/ok false" : "/ok true";
    if (is("shellinputsallowed"))
        return reply_with(notEmbedded, query, reply, replyLength);
    if (is("shellbufferedmodeallowed"))
        return reply_with(notEmbedded, query, reply, replyLength);
    if (is("shellsplashallowed"))
        return reply_with(notEmbedded, query, reply, replyLength);
    if (is("shellhipriorityallowed"))
        return reply_with(notEmbedded, query, reply, replyLength);
    if (is("shellisembedded"))
        return reply_with(m_bEmbedded ? "/ok true" : "/ok false", query, reply, replyLength);
    if (is("shellbuildtime"))
        return reply_with(ok_text(std::to_string(static_cast<unsigned long>(m_nBuildTime))), query, reply, replyLength);
    if (is("shellversion"))
        return reply_with(ok_text(m_strVersion), query, reply, replyLength);
    if (is("shelldatetime")) {
        const time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[64];
        // asctime's form, its line feed included.
        if (!asctime_r(&local, text))
            text[0] = '\0';
        return reply_with(ok_text(text), query, reply, replyLength);
    }
    return PSI_NOT_HANDLED;
}

}  // namespace vq::shell

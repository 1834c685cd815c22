/*
 * Runs one stitch command given as text and turns its outcome into an HRESULT and, on failure, a
 * message. Stitch interprets the command into a CMergeJob and runs it with NotifyProgress as
 * callback and the object itself as context, so the job's reports reach the sinks that Advise has
 * put into slots. The answers of the sinks decide whether the job goes on. Interpretation errors,
 * job errors and exceptions all leave their text in m_strMessage, which Fail hands out.
 */
#include "quiltmaker/stitcher_object.h"

#include <new>

#include "platform/format_message.h"
#include "quiltmaker/merge_job.h"
#include "quiltmaker/stitch_command.h"
#include "quiltmaker/stitch_strings.h"

namespace vq::quiltmaker {

namespace p = vq::platform;

CStitcher::CStitcher()
{
    p::module_lock();
}

CStitcher::~CStitcher()
{
    for (shell::IStitcherProgress* sink : m_sinks)
        if (sink)
            sink->Release();
    p::module_unlock();
}

// Expects m_strMessage to be set already and passes `hr` through. The BSTR is the caller's to
// free.
p::HRESULT CStitcher::Fail(p::BSTR* message, p::HRESULT hr)
{
    *message = p::bstr_from_ansi(m_strMessage);
    return hr;
}

p::HRESULT CStitcher::Stitch(p::BSTR command, p::BSTR* message)
{
    if (!command)
        return p::E_INVALIDARG;
    if (!message)
        return p::E_POINTER;
    *message = nullptr;
    try {
        CMergeJob job;
        const std::string text = p::wide_to_ansi(p::bstr_view(command));
        if (!InterpretStitchCommand(text, job, m_strMessage))
            return Fail(message, p::E_FAIL);
        if (job.Run(&CStitcher::NotifyProgress, this) != 0) {
            m_strMessage = p::format_message(StitchString(IDS_MERGE_FAILED), {job.GetError()});
            return Fail(message, p::E_FAIL);
        }
        return p::S_OK;
    } catch (const p::ComError& e) {
        // The cast to uint32_t keeps the code from being sign-extended: 0x80004005 goes in as
        // 2147500037, not as a negative number.
        m_strMessage = p::format_message(StitchString(IDS_COM_ERROR),
                                         {int64_t{static_cast<uint32_t>(e.Error())}, p::hresult_text(e.Error())});
        return Fail(message, e.Error());
    } catch (const std::bad_alloc&) {
        m_strMessage = p::format_message(StitchString(IDS_COM_ERROR),
                                         {int64_t{static_cast<uint32_t>(p::E_OUTOFMEMORY)},
                                          p::hresult_text(p::E_OUTOFMEMORY)});
        return Fail(message, p::E_OUTOFMEMORY);
    }
}

p::HRESULT CStitcher::Advise(shell::IStitcherProgress* sink, int32_t* cookie)
{
    if (!sink)
        return p::E_INVALIDARG;
    if (!cookie)
        return p::E_POINTER;
    // The first empty slot is used again: with sinks 1 and 2 advised and 1 unadvised, the next
    // sink gets cookie 1.
    size_t slot = 0;
    while (slot < m_sinks.size() && m_sinks[slot])
        ++slot;
    try {
        // The table grows before QueryInterface takes a reference, so running out of memory leaves
        // none to give back.
        if (slot == m_sinks.size())
            m_sinks.push_back(nullptr);
    } catch (const std::bad_alloc&) {
        return p::E_OUTOFMEMORY;
    }
    void* face = nullptr;
    const p::HRESULT hr = sink->QueryInterface(shell::IStitcherProgress::iid, &face);
    if (p::failed(hr) && hr != p::E_NOINTERFACE)
        return hr;
    m_sinks[slot] = p::succeeded(hr) ? static_cast<shell::IStitcherProgress*>(face) : nullptr;
    *cookie = static_cast<int32_t>(slot + 1);
    return p::S_OK;
}

p::HRESULT CStitcher::Unadvise(int32_t cookie)
{
    if (cookie >= 1 && static_cast<size_t>(cookie) <= m_sinks.size()) {
        if (shell::IStitcherProgress* sink = m_sinks[static_cast<size_t>(cookie) - 1]) {
            // Emptied before the release, so that a call coming back into this object meanwhile
            // finds no dying sink.
            m_sinks[static_cast<size_t>(cookie) - 1] = nullptr;
            sink->Release();
        }
    }
    return p::S_OK;
}

int CStitcher::NotifyProgress(int32_t percent, int32_t operation, void* context)
{
    if (!context)
        return 1;
    auto* self = static_cast<CStitcher*>(context);
    bool goOn = true;
    // Each sink still gets the report after another has answered S_FALSE; one such answer is
    // enough to return 0.
    for (auto& slot : self->m_sinks) {
        if (!slot)
            continue;
        try {
            if (slot->OnProgress(percent, operation) == p::S_FALSE)
                goOn = false;
        } catch (...) {
            // A sink that throws loses its slot and its reference, and the job goes on with the
            // others.
            shell::IStitcherProgress* sink = slot;
            slot = nullptr;
            sink->Release();
        }
    }
    return goOn ? 1 : 0;
}

}  // namespace vq::quiltmaker

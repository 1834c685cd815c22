// Item lists of the published queue objects built from bytes: the VARIANT a remote client
// may send (a vector of any mix of texts, numbers, empties and nested vectors, or no
// vector at all) goes through MoveItems and GetItemInfo against a recording main window
// whose page information is bytes of the input too. The ids sent must be the list's
// conversion, and every information text must fit its buffer and begin with its id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "shell/remote/object_state.h"
#include "shell/remote/rip_controller.h"
#include "shell/remote/rip_queue.h"
#include "shell/remote/tests/recording_frame.h"

namespace {

namespace p = vq::platform;
using namespace vq::shell;

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    std::string text(size_t length)
    {
        length = std::min(length, size_ - std::min(at_, size_));
        std::string out(reinterpret_cast<const char*>(data_ + at_), length);
        at_ += length;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// One element: a text, a number, an empty, or a vector of its own (two levels at most).
void AddElement(Bytes& in, std::vector<VARIANT>& out, int depth)
{
    VARIANT v;
    p::VariantInit(&v);
    switch (in.byte() % 4) {
    case 0:
        v.vt = p::VT_BSTR;
        v.bstrVal = p::bstr_from_ansi(in.text(in.byte() % 24));
        break;
    case 1:
        v.vt = p::VT_I4;
        // Spread over the whole range, negative numbers included.
        v.lVal = static_cast<int32_t>(static_cast<uint32_t>(in.byte()) * 16777259u);
        break;
    case 2:
        break;
    default: {
        std::vector<VARIANT> inner;
        const int count = depth < 2 ? in.byte() % 4 : 0;
        for (int i = 0; i < count; ++i)
            AddElement(in, inner, depth + 1);
        p::SAFEARRAY* array = p::SafeArrayCreateVector(p::VT_VARIANT, 0, static_cast<uint32_t>(inner.size()));
        for (int32_t i = 0; i < static_cast<int32_t>(inner.size()); ++i) {
            p::SafeArrayPutElement(array, &i, &inner[static_cast<size_t>(i)]);
            p::VariantClear(&inner[static_cast<size_t>(i)]);
        }
        v.vt = p::VT_ARRAY | p::VT_VARIANT;
        v.parray = array;
    }
    }
    out.push_back(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static test::RecordingFrame* frame = [] {
        RegisterRipInterfaces();
        return new test::RecordingFrame;
    }();
    static CRipControllerShell* controller = [] {
        auto* made = new CRipControllerShell;
        made->AddRef();
        return made;
    }();
    frame->requests.clear();
    Bytes in(data, size);
    const std::string info = in.text(in.byte() * 64u);
    frame->answer = [&info](uint32_t code, void* record) -> intptr_t {
        if (code != REQ_PAGE_INFO)
            return 0;
        auto* page = static_cast<PageInfoRecord*>(record);
        if (info.empty())
            return -1;
        const size_t n = std::min(info.size(), static_cast<size_t>(page->capacity) - 1);
        std::memcpy(page->text, info.data(), n);
        page->text[n] = '\0';
        CopyRecordText(page->tail.message, info);
        return 0;
    };

    VARIANT items;
    p::VariantInit(&items);
    std::vector<VARIANT> elements;
    AddElement(in, elements, 0);
    items = elements[0];

    CRipQueue& queue = *controller->GetQueue(0);
    const std::vector<uint32_t> ids = ReadItemList(items);
    BSTR message = nullptr;
    if (queue.MoveItems(3, -1, items, &message) != p::S_OK)
        std::abort();
    p::SysFreeString(message);
    if (!ids.empty() && (frame->requests.size() != 1 || frame->requests[0].ids != ids))
        std::abort();

    VARIANT result;
    p::VariantInit(&result);
    if (queue.GetItemInfo(items, &result) != p::S_OK)
        std::abort();
    const CVariantArray texts(result);
    if (static_cast<size_t>(texts.GetSize()) != ids.size())
        std::abort();
    for (int i = 0; i < texts.GetSize(); ++i) {
        std::string text;
        texts.GetString(i, text);
        const std::string head = std::to_string(ids[static_cast<size_t>(i)]) + "\n";
        if (text.size() >= CRipQueue::kItemInfoSize || text.compare(0, head.size(), head) != 0)
            std::abort();
    }
    p::VariantClear(&result);
    p::VariantClear(&items);
    return 0;
}

// The published objects against a recording main frame: the controller's lists and faces,
// the queue objects' requests and state, the interpreter and marker objects' properties
// and log, and calls by name through their type libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "shell/base/shell_strings.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/remote/object_state.h"
#include "shell/remote/tests/recording_frame.h"
#include "shell/remote/rip_controller.h"
#include "shell/remote/rip_queue.h"
#include "shell/remote/rip_shell_objects.h"

namespace vq::shell {
namespace {

namespace p = vq::platform;

// Takes over the text it is given: the BSTR is freed here, so the caller must not use or free it
// again. A null pointer reads as "<null>", which keeps a reply that was not set apart from an
// empty one.
std::string Text(BSTR text)
{
    std::string out = text ? p::wide_to_ansi(p::bstr_view(text)) : "<null>";
    p::SysFreeString(text);
    return out;
}

// Builds an item list in the form the queue's methods take, an array of texts in a VARIANT. The
// result belongs to the caller, who has to clear it; with no ids it is still an array, of size 0.
VARIANT Items(std::initializer_list<const char*> ids)
{
    CVariantArray list;
    for (const char* id : ids)
        list.AddString(id);
    VARIANT v;
    p::VariantInit(&v);
    list.ToVariant(&v);
    return v;
}

// The named properties of an object, read through IObjectState.
std::string Property(IObjectState& object, const char* name)
{
    CVariantArray asked;
    asked.AddString(name);
    VARIANT names, values;
    p::VariantInit(&names);
    p::VariantInit(&values);
    asked.ToVariant(&names);
    EXPECT_EQ(object.GetProperties(names, &values), p::S_OK);
    const CVariantArray got(values);
    std::string text;
    bool flag = false;
    // The value is tried as a flag, then as a text. A value of another type reads as "<other>" and
    // an empty answer as "<absent>", so neither can be mistaken for a property whose text is
    // empty.
    if (got.GetBool(0, flag))
        text = flag ? "true" : "false";
    else if (!got.GetString(0, text))
        text = got.GetSize() ? "<other>" : "<absent>";
    p::VariantClear(&names);
    p::VariantClear(&values);
    return text;
}

// Names of each event an advised sink receives, joined by commas.
class NamesSink final : public p::ObjectBase<NamesSink, IObjectStateSink> {
public:
    HRESULT OnStateChange(const VARIANT& aNames, const VARIANT&) override
    {
        const CVariantArray names(aNames);
        std::string joined;
        for (int i = 0; i < names.GetSize(); ++i) {
            std::string name;
            names.GetString(i, name);
            // The comma goes in front of each name but the first. An event without names would
            // still be recorded, as an empty string, so the size of the list counts calls and not
            // names.
            joined += (i ? "," : "") + name;
        }
        events.push_back(joined);
        return p::S_OK;
    }
    std::vector<std::string> events;
};

// Subscribes a new sink to the names the object reports at this moment; a property whose name is
// not in that list is not asked for. The token is dropped, so the tests cannot end the
// subscription themselves. The caller keeps the returned pointer to read the events.
p::ComPtr<NamesSink> AdviseAll(IObjectState& object)
{
    auto sink = p::make_com<NamesSink>();
    VARIANT names;
    p::VariantInit(&names);
    object.GetPropertyNames(&names);
    int32_t token = -1;
    EXPECT_EQ(object.Advise(static_cast<IObjectStateSink*>(sink.get()), names, 0, &token), p::S_OK);
    p::VariantClear(&names);
    return sink;
}

class RipObjects : public testing::Test {
protected:
    // The tests look at a sink's events straight after the call that raises them, without waiting,
    // so delivery has to be complete by then. The notifier is therefore stopped before any object
    // exists.
    void SetUp() override
    {
        StopStateNotifier();
        RegisterRipInterfaces();
        controller = p::make_com<CRipControllerShell>();
    }

    // Takes a position, not a queue identifier. GetQueue answers null past the last queue, and the
    // result is dereferenced unchecked, so 0 and 1 are the valid arguments.
    CRipQueue& Queue(int position) { return *controller->GetQueue(position); }

    // Declared before the controller, hence built first and destroyed last. The controller's
    // objects register as listeners with the frame and leave it when they die, so the frame has to
    // outlive them.
    test::RecordingFrame frame;
    p::ComPtr<CRipControllerShell> controller;
};

TEST_F(RipObjects, TheControllerHandsOutItsListsAndIsItsOwnFactory)
{
    struct List {
        // A pointer to member lets one loop put the same checks to all three getters.
        HRESULT (CRipControllerShell::*get)(VARIANT*);
        std::vector<std::string> classes;
    };
    const List lists[] = {{&CRipControllerShell::GetInterpreterShells, {"CRipInterpreterShell"}},
                          {&CRipControllerShell::GetMarkerShells, {"CRipMarkerShell"}},
                          {&CRipControllerShell::GetQueues, {"CRipQueue", "CRipQueue"}}};
    for (const List& list : lists) {
        VARIANT out;
        p::VariantInit(&out);
        ASSERT_EQ(((*controller).*list.get)(&out), p::S_OK);
        ASSERT_EQ(out.vt, p::VT_ARRAY | p::VT_VARIANT);
        const CVariantArray elements(out);
        ASSERT_EQ(elements.GetSize(), static_cast<int>(list.classes.size()));
        for (int i = 0; i < elements.GetSize(); ++i) {
            EXPECT_EQ(elements.GetType(i), p::VT_DISPATCH);
            p::IDispatch* object = nullptr;
            // GetDispatch hands out a reference of its own, which the Release at the end of the
            // pass gives back; the ComPtrs drop theirs when the pass ends.
            ASSERT_TRUE(elements.GetDispatch(i, &object));
            p::ComPtr<p::IRemoteObject> remote;
            ASSERT_EQ(object->QueryInterface(p::IRemoteObject::iid, remote.put_void()), p::S_OK);
            BSTR name = nullptr;
            remote->GetClassName(&name);
            EXPECT_EQ(Text(name), list.classes[static_cast<size_t>(i)]);
            p::ComPtr<p::IClassFactory> factory;
            // The listed objects must not offer a class factory. Of the objects here the
            // controller alone does, as the end of this test shows.
            EXPECT_EQ(object->QueryInterface(p::IClassFactory::iid, factory.put_void()), p::E_NOINTERFACE);
            EXPECT_FALSE(factory);
            object->Release();
        }
        p::VariantClear(&out);
        EXPECT_EQ(((*controller).*list.get)(nullptr), p::E_POINTER);
    }
    int32_t id = -1;
    EXPECT_EQ(Queue(0).GetQueueID(&id), p::S_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(Property(Queue(0), "Name"), "Active");
    // Position and identifier part here: the queue at position 1 answers kMonitorHeldQueue, the
    // number by which queue state events address it.
    EXPECT_EQ(Queue(1).GetQueueID(&id), p::S_OK);
    EXPECT_EQ(id, kMonitorHeldQueue);
    EXPECT_EQ(Property(Queue(1), "Name"), "Held");
    EXPECT_EQ(controller->GetQueue(2), nullptr);
    EXPECT_EQ(Queue(0).GetQueueID(nullptr), p::E_POINTER);

    VARIANT names;
    p::VariantInit(&names);
    // The controller has the property interface but no properties, so the call succeeds with an
    // array of size 0 instead of failing.
    ASSERT_EQ(controller->GetPropertyNames(&names), p::S_OK);
    EXPECT_EQ(CVariantArray(names).GetSize(), 0);
    p::VariantClear(&names);

    BSTR clsid = nullptr;
    ASSERT_EQ(controller->GetClassID(&clsid), p::S_OK);
    EXPECT_EQ(Text(clsid), "{D4078B0F-2470-11D1-8AD7-00C04FD7C077}");
    EXPECT_EQ(controller->GetClassName(nullptr), p::E_POINTER);

    p::ComPtr<p::IClassFactory> factory;
    ASSERT_EQ(controller->QueryInterface(p::IClassFactory::iid, factory.put_void()), p::S_OK);
    p::IUnknown* made = nullptr;
    // An outer object is refused before anything is made, since a factory that hands out an
    // existing object cannot make it part of another.
    EXPECT_EQ(factory->CreateInstance(static_cast<IRipControllerShell*>(controller.get()), p::IID_IUnknown,
                                      reinterpret_cast<void**>(&made)),
              p::CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, p::IID_IUnknown, nullptr), p::E_POINTER);
    ASSERT_EQ(factory->CreateInstance(nullptr, p::IID_IUnknown, reinterpret_cast<void**>(&made)), p::S_OK);
    // A class with several COM interfaces has several IUnknown bases, so the cast has to name the
    // path through IRipControllerShell. Equal pointers show that CreateInstance gave out the
    // controller itself, with one more reference that the Release below returns.
    EXPECT_EQ(made, static_cast<p::IUnknown*>(static_cast<IRipControllerShell*>(controller.get())));
    made->Release();
    EXPECT_EQ(factory->LockServer(1), p::S_OK);
}

TEST_F(RipObjects, DispatchServesCallsByNameThroughTheLibrary)
{
    p::ComPtr<p::IDispatch> queue;
    ASSERT_EQ(Queue(1).QueryInterface(p::IID_IDispatch, queue.put_void()), p::S_OK);
    uint32_t count = 0;
    EXPECT_EQ(queue->GetTypeInfoCount(&count), p::S_OK);
    EXPECT_EQ(count, 1u);
    p::ITypeInfo* info = nullptr;
    // The count is 1, so index 0 is the one valid index and 1 is already out of range.
    EXPECT_EQ(queue->GetTypeInfo(1, 0, &info), p::DISP_E_BADINDEX);
    ASSERT_EQ(queue->GetTypeInfo(0, 0, &info), p::S_OK);
    EXPECT_STREQ(info->GetInterfaceInfo().name, "IRipQueue");
    info->Release();
    struct Member {
        const char16_t* name;
        p::DISPID id;
    };
    // Scripts and compiled clients may keep these numbers, so they are part of the interface. The
    // queue's own methods count from 1, while the inherited property methods have numbers of their
    // own from a higher range.
    const Member members[] = {{u"GetQueueID", 1}, {u"MoveItems", 2},     {u"DeleteItems", 3},
                              {u"RedirectItems", 4}, {u"GetItems", 5}, {u"GetItemInfo", 6},
                              {u"GetPropertyNames", 0x6f}, {u"Advise", 0x71}};
    for (const Member& m : members) {
        // GetIDsOfNames wants an array of writable pointers; the cast serves that signature, and
        // the address of the one pointer acts as an array of length 1.
        p::OLECHAR* name = const_cast<p::OLECHAR*>(m.name);
        p::DISPID id = 0;
        ASSERT_EQ(queue->GetIDsOfNames(p::IID{}, &name, 1, 0, &id), p::S_OK);
        EXPECT_EQ(id, m.id);
    }
    VARIANT result;
    p::VariantInit(&result);
    p::DISPPARAMS none{nullptr, nullptr, 0, 0};
    // GetQueueID takes no input. Its out parameter is not among the arguments but comes back as
    // the result of the call.
    ASSERT_EQ(queue->Invoke(1, p::IID{}, 0, p::DISPATCH_METHOD, &none, &result, nullptr, nullptr), p::S_OK);
    EXPECT_EQ(result.lVal, kMonitorHeldQueue);

    // MoveItems (3, -1, ["8"]): arguments last first; the reply text is the result.
    frame.answer = [](uint32_t, void*) -> intptr_t { return 0; };
    VARIANT args[3];
    for (VARIANT& a : args)
        p::VariantInit(&a);
    args[0] = Items({"8"});
    args[1].vt = p::VT_I4;
    args[1].lVal = -1;
    args[2].vt = p::VT_I4;
    args[2].lVal = 3;
    p::DISPPARAMS move{args, nullptr, 3, 0};
    ASSERT_EQ(queue->Invoke(2, p::IID{}, 0, p::DISPATCH_METHOD, &move, &result, nullptr, nullptr), p::S_OK);
    EXPECT_EQ(result.vt, p::VT_BSTR);
    // The frame answered 0 and wrote no message, so the result is a text of length 0, not an empty
    // VARIANT.
    EXPECT_EQ(p::SysStringLen(result.bstrVal), 0u);
    p::VariantClear(&result);
    p::VariantClear(&args[0]);
    ASSERT_EQ(frame.requests.size(), 1u);
    EXPECT_EQ(frame.requests[0].queue, 3);
    EXPECT_EQ(frame.requests[0].ids, std::vector<uint32_t>{8});
}

TEST_F(RipObjects, PageOperationsSendTheirRequestsAndAnswerWithTheReply)
{
    // Plays the main frame's three kinds of answer. Move and delete return 0 and leave a message
    // in the record, which becomes the reply; redirect returns -1, for which the queue supplies
    // its own error text.
    frame.answer = [](uint32_t code, void* record) -> intptr_t {
        if (code == REQ_MOVE_PAGE)
            CopyRecordText(static_cast<MovePageRecord*>(record)->tail.message, "Page not found");
        if (code == REQ_DELETE_PAGE)
            CopyRecordText(static_cast<DeletePageRecord*>(record)->tail.message, "Page is being imaged, cannot delete");
        return code == REQ_REDIRECT_PAGE ? -1 : 0;
    };
    BSTR message = nullptr;
    // One list serves all three operations, so none of them may clear it. Its texts become the ids
    // 12, 7 and 0: "x" has no digits, yet it is sent as 0 and not left out.
    VARIANT items = Items({"12", " 7", "x"});
    ASSERT_EQ(Queue(1).MoveItems(3, -1, items, &message), p::S_OK);
    EXPECT_EQ(Text(message), "Page not found");
    ASSERT_EQ(Queue(0).DeleteItems(items, &message), p::S_OK);
    EXPECT_EQ(Text(message), "Page is being imaged, cannot delete");
    BSTR destination = p::bstr_from_ansi("printer 2");
    ASSERT_EQ(Queue(0).RedirectItems(items, destination, &message), p::S_OK);
    EXPECT_EQ(Text(message), "Internal error, unable to complete command");  // nobody takes 375
    p::SysFreeString(destination);
    ASSERT_EQ(frame.requests.size(), 3u);
    EXPECT_EQ(frame.requests[0].code, REQ_MOVE_PAGE);
    EXPECT_EQ(frame.requests[0].ids, (std::vector<uint32_t>{12, 7, 0}));
    EXPECT_EQ(frame.requests[0].queue, 3);  // the destination as the client gave it
    EXPECT_EQ(frame.requests[0].position, -1);
    EXPECT_EQ(frame.requests[1].code, REQ_DELETE_PAGE);
    EXPECT_EQ(frame.requests[2].code, REQ_REDIRECT_PAGE);
    EXPECT_EQ(frame.requests[2].text, "printer 2");

    EXPECT_EQ(Queue(0).MoveItems(0, 0, items, nullptr), p::E_POINTER);
    EXPECT_EQ(Queue(0).DeleteItems(items, nullptr), p::E_POINTER);
    EXPECT_EQ(Queue(0).RedirectItems(items, nullptr, nullptr), p::E_POINTER);
    // The answer is E_NOTIMPL even though the result pointer is null; the pointer is not what
    // decides here.
    EXPECT_EQ(Queue(0).GetItems(items, nullptr), p::E_NOTIMPL);
    p::VariantClear(&items);
}

TEST_F(RipObjects, PageOperationsWithoutItemsOrWindowSendNothing)
{
    struct Case {
        const char* what;
        VARIANT items;
        bool window;
        const char* message;
    };
    // A plain number in place of a list must be treated like an empty list, not read as page 5.
    VARIANT number;
    p::VariantInit(&number);
    number.vt = p::VT_I4;
    number.lVal = 5;
    // The last case carries a valid id, so its message can come from nothing but the absent
    // window. In each case the calls return S_OK, and the client learns of the failure from the
    // text alone.
    const Case cases[] = {{"an empty array", Items({}), true, "No item"},
                          {"not an array", number, true, "No item"},
                          {"no window", Items({"1"}), false, "No main frame"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame.withWindow = c.window;
        BSTR message = nullptr;
        ASSERT_EQ(Queue(0).MoveItems(1, 0, c.items, &message), p::S_OK);
        EXPECT_EQ(Text(message), c.message);
        ASSERT_EQ(Queue(0).DeleteItems(c.items, &message), p::S_OK);
        EXPECT_EQ(Text(message), c.message);
        ASSERT_EQ(Queue(0).RedirectItems(c.items, nullptr, &message), p::S_OK);
        EXPECT_EQ(Text(message), c.message);
        // GetItemInfo has no message to return. For the same three cases it succeeds with an array
        // of size 0.
        VARIANT info;
        p::VariantInit(&info);
        ASSERT_EQ(Queue(0).GetItemInfo(c.items, &info), p::S_OK);
        EXPECT_EQ(info.vt, p::VT_ARRAY | p::VT_VARIANT);
        EXPECT_EQ(CVariantArray(info).GetSize(), 0);
        p::VariantClear(&info);
        // The cases are const, so a bitwise copy is cleared to free the array they hold. The
        // VARIANT left in the case then refers to freed memory and must not be used again.
        VARIANT copy = c.items;
        p::VariantClear(&copy);
    }
    // Three cases with four operations each make twelve calls, and none of them may reach the
    // frame.
    EXPECT_TRUE(frame.requests.empty());
}

TEST_F(RipObjects, ItemListsAreDecimalTexts)
{
    struct Case {
        const char* text;
        uint32_t id;
    };
    // Leading blanks and a plus sign are skipped and reading stops at the first character that is
    // no digit, so "12abc" gives 12. Without digits the id is 0, and "-1" wraps round to the
    // largest 32-bit value.
    const Case cases[] = {{"42", 42}, {"  17", 17}, {"+8", 8}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"-1", 0xFFFFFFFFu}};
    CVariantArray list;
    for (const Case& c : cases)
        list.AddString(c.text);
    list.AddLong(99);   // not a text
    list.AddString(nullptr);  // empty
    VARIANT v;
    p::VariantInit(&v);
    list.ToVariant(&v);
    const std::vector<uint32_t> ids = ReadItemList(v);
    p::VariantClear(&v);
    // Each element yields one id, whether it can be read or not: seven cases and the two odd
    // elements make nine. Callers can therefore match ids to elements by position.
    ASSERT_EQ(ids.size(), std::size(cases) + 2);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ids[i], cases[i].id) << cases[i].text;
    EXPECT_EQ(ids[std::size(cases)], 0u);
    EXPECT_EQ(ids[std::size(cases) + 1], 0u);
}

TEST_F(RipObjects, ItemInfoIsOneTextPerIdInTheOrderAsked)
{
    // Three outcomes, one for each page asked: page 5 gets its text alone, page 9 fails with -1,
    // and page 2 gets a text and a message as well.
    frame.answer = [](uint32_t code, void* record) -> intptr_t {
        auto* info = static_cast<PageInfoRecord*>(record);
        if (code != REQ_PAGE_INFO || info->pageId == 9)
            return -1;
        const std::string text = "\n/JobName job" + std::to_string(info->pageId) + "\n/PageNumber 1";
        // The extra byte copies the terminating zero, which marks the end of the text in the
        // record.
        std::memcpy(info->text, text.c_str(), text.size() + 1);
        CopyRecordText(info->tail.message, info->pageId == 2 ? "Page not found" : "");
        return 0;
    };
    VARIANT items = Items({"5", "9", "2"});
    VARIANT info;
    p::VariantInit(&info);
    ASSERT_EQ(Queue(0).GetItemInfo(items, &info), p::S_OK);
    const CVariantArray texts(info);
    ASSERT_EQ(texts.GetSize(), 3);
    // Each element is the id and a newline, the frame's text, a newline, and the message. For page
    // 5 that is "5\n", the text with its own leading newline, "\n" and an empty message; for page
    // 9 the text is empty, so the error follows two newlines.
    const std::string wanted[] = {"5\n\n/JobName job5\n/PageNumber 1\n",
                                  "9\n\nInternal error, unable to complete command",
                                  "2\n\n/JobName job2\n/PageNumber 1\nPage not found"};
    for (int i = 0; i < 3; ++i) {
        std::string text;
        texts.GetString(i, text);
        EXPECT_EQ(text, wanted[i]);
    }
    ASSERT_EQ(frame.requests.size(), 3u);
    EXPECT_EQ(frame.requests[0].value, CRipQueue::kItemInfoFree - 2);  // after "5\n"
    EXPECT_EQ(Queue(0).GetItemInfo(items, nullptr), p::E_POINTER);
    p::VariantClear(&info);
    p::VariantClear(&items);
}

TEST_F(RipObjects, QueueStateReachesItsQueueAsOneEvent)
{
    auto active = AdviseAll(Queue(0));
    auto held = AdviseAll(Queue(1));
    QueuePageEntry entries[2];
    // Larger than 2147483647, the highest signed 32-bit value, so an id formatted as signed would
    // turn up in ItemList as a negative number.
    entries[0].pageId = 4000000000u;
    std::strcpy(entries[0].name, "first page");
    entries[1].pageId = 7;
    std::strcpy(entries[1].name, "second");
    // Both queues are served through this one listener, so it is the identifier in the event that
    // decides which object changes.
    ASSERT_EQ(frame.output.size(), 1u);
    CRipOutputListener& marker = *frame.output[0];
    struct Case {
        int32_t queue;
        NamesSink* sink;
    };
    for (const Case& c : {Case{kMonitorActiveQueue, active.get()}, Case{kMonitorHeldQueue, held.get()}}) {
        QueueStateEvent state{c.queue, 0, 2, entries, 2, 3, "Busy"};
        marker.OnQueueState(state);
        // The three properties arrive as one event. The held queue is checked after the active one
        // has had its event, so its list of exactly one also shows that the first did not leak
        // over.
        ASSERT_EQ(c.sink->events, std::vector<std::string>{"StatusCode,Status,ItemList"});
    }
    // One line for each page: the id, a tab, the name and a newline.
    EXPECT_EQ(Property(Queue(1), "ItemList"), "4000000000\tfirst page\n7\tsecond\n");
    EXPECT_EQ(Property(Queue(1), "Status"), "Busy");
    for (int32_t other : {1, 2, 4, -1}) {  // Completed, Imaging, Archive: neither object's
        QueueStateEvent state{other, 0, 0, nullptr, 0, 0, ""};
        marker.OnQueueState(state);
    }
    EXPECT_EQ(active->events.size(), 1u);
    EXPECT_EQ(held->events.size(), 1u);
    // Queue 0 still holds two pages here. An event with no entries has to replace them with an
    // empty text, not leave the old list standing.
    QueueStateEvent empty{kMonitorActiveQueue, 0, 0, nullptr, 0, 0, ""};
    marker.OnQueueState(empty);
    EXPECT_EQ(Property(Queue(0), "ItemList"), "");
}

TEST_F(RipObjects, TheObjectsListenToTheFrameWhileTheyLive)
{
    EXPECT_EQ(frame.output.size(), 1u);
    EXPECT_EQ(frame.interpreter.size(), 1u);
    // Drops the fixture's only reference. The objects must die with the controller and take
    // themselves off the frame's lists, or the next event would be sent to a dead listener.
    controller.reset();
    EXPECT_TRUE(frame.output.empty());
    EXPECT_TRUE(frame.interpreter.empty());
}

// Adds direct pointers to the first interpreter and marker objects. They are borrowed and hold no
// reference, so they are valid only as long as the fixture's controller is.
class ShellObjects : public RipObjects {
protected:
    void SetUp() override
    {
        RipObjects::SetUp();
        VARIANT out;
        p::VariantInit(&out);
        controller->GetInterpreterShells(&out);
        interpreter = Element<CRipInterpreterShell>(out);
        controller->GetMarkerShells(&out);
        marker = Element<CRipMarkerShell>(out);
        p::VariantClear(&out);
    }
    template <class T>
    static T* Element(VARIANT& list)
    {
        p::IDispatch* object = nullptr;
        CVariantArray(list).GetDispatch(0, &object);
        // Clearing the list gives up its references, but the object stays valid through the one
        // GetDispatch added. Once that is released too, the controller's own reference keeps it
        // alive. The list is then empty and can be filled again by the next getter.
        p::VariantClear(&list);
        object->Release();  // the controller keeps it
        return dynamic_cast<T*>(object);
    }
    // Passes the length explicitly, as the listener takes a pointer and a size and not a
    // zero-terminated text.
    void Log(CRipOutputListener& listener, const std::string& text)
    {
        listener.OnLogMessage(text.data(), static_cast<uint32_t>(text.size()));
    }

    CRipInterpreterShell* interpreter = nullptr;
    CRipMarkerShell* marker = nullptr;
};

TEST_F(ShellObjects, InitialPropertiesAndNoEventFromConstruction)
{
    struct Case {
        IObjectState* object;
        std::vector<std::string> names;
    };
    // The order of the names is checked too. ProgressColorName is not among the marker's names at
    // the start, although it can be read after a page start that gives a colour, so AdviseAll on a
    // new marker does not ask for it.
    const Case cases[] = {
        {interpreter,
         {"Log", "NewLog", "InputDisabled", "ProgressStatus", "ProgressJobName", "ProgressBytesConsumed",
          "ProgressBytesAvailable", "ProgressElapsedTime"}},
        {marker,
         {"Log", "NewLog", "OutputMode", "OutputDisabled", "ProgressStatus", "ProgressPageName", "ProgressPageNumber",
          "ProgressBytesConsumed", "ProgressBytesAvailable", "ProgressElapsedTime"}}};
    for (const Case& c : cases) {
        VARIANT names;
        p::VariantInit(&names);
        ASSERT_EQ(c.object->GetPropertyNames(&names), p::S_OK);
        const CVariantArray got(names);
        ASSERT_EQ(got.GetSize(), static_cast<int>(c.names.size()));
        for (int i = 0; i < got.GetSize(); ++i) {
            std::string name;
            got.GetString(i, name);
            EXPECT_EQ(name, c.names[static_cast<size_t>(i)]);
        }
        p::VariantClear(&names);
        EXPECT_EQ(Property(*c.object, "ProgressStatus"), "Ready");
        EXPECT_EQ(Property(*c.object, "Log"), "");
    }
    EXPECT_EQ(Property(*marker, "OutputDisabled"), "false");
}

TEST_F(ShellObjects, LogTextGoesOutByWholeLines)
{
    auto sink = AdviseAll(*interpreter);
    CRipOutputListener& listener = *frame.interpreter[0];
    Log(listener, "partial ");
    // A null pointer with a length and a pointer with length 0 are both ignored, and neither
    // disturbs the waiting "partial ".
    listener.OnLogMessage(nullptr, 4);
    listener.OnLogMessage("x", 0);
    EXPECT_TRUE(sink->events.empty());
    Log(listener, "line\r\n");
    // Two calls, one event: the newline completes the waiting text. NewLog carries it as it came,
    // with CR LF, while Log keeps a bare LF at the end of the line.
    ASSERT_EQ(sink->events, std::vector<std::string>{"NewLog"});
    EXPECT_EQ(Property(*interpreter, "NewLog"), "partial line\r\n");
    EXPECT_EQ(Property(*interpreter, "Log"), "partial line\n");
    Log(listener, "next");
    EXPECT_EQ(sink->events.size(), 1u);  // Log is read, never sent; "next" waits

    // The pending text never grows past its limit: it goes out alone first.
    const std::string big(CRipShellLog::kMaxPending, 'b');
    // "next" is still waiting, and its 4 characters plus kMaxPending would pass the limit. So
    // "next" is sent without a newline, and the big text takes its place as the waiting one.
    Log(listener, big);
    EXPECT_EQ(Property(*interpreter, "NewLog"), "next");
    // The newline completes the waiting text and both leave as one piece, one character longer
    // than kMaxPending.
    Log(listener, "\n");
    EXPECT_EQ(Property(*interpreter, "NewLog"), big + "\n");

    // The newest 500 lines, at most 30000 characters of them.
    std::string many;
    for (int i = 0; i < 501; ++i)
        many += "line " + std::to_string(i) + " " + std::string(60, 'x') + "\n";
    Log(listener, many);
    const std::string log = Property(*interpreter, "Log");
    EXPECT_EQ(log.size(), CRipShellLog::kMaxLogText);
    EXPECT_EQ(log.substr(log.size() - 70), "line 500 " + std::string(60, 'x') + "\n");
    EXPECT_EQ(log.find("line 0 "), std::string::npos);
}

TEST_F(ShellObjects, TheInterpreterFollowsJobs)
{
    auto sink = AdviseAll(*interpreter);
    CRipOutputListener& listener = *frame.interpreter[0];
    PSValue name{};
    name.key = const_cast<char*>("JobName");
    name.kind = kPSString;
    name.value.string = const_cast<char*>("brochure");
    // The same parameter is reported for two groups, yet the two calls together give a single
    // ProgressJobName event.
    listener.OnJobParameter("system", &name);
    listener.OnJobParameter("user", &name);
    EXPECT_EQ(Property(*interpreter, "ProgressJobName"), "brochure");
    listener.OnJobStarting("brochure");
    EXPECT_EQ(Property(*interpreter, "ProgressStatus"), "Starting job brochure");
    listener.OnEndOfData();  // Ready, but not in the event
    EXPECT_EQ(Property(*interpreter, "ProgressStatus"), "Ready");
    // Unlike the start of a job, which sends the status alone, a cancelled job sends the status
    // together with the byte counts and the elapsed time, in one event.
    listener.OnAbort();
    EXPECT_EQ(Property(*interpreter, "ProgressStatus"), "Job cancelled");
    listener.OnOutputDone();  // the output operations are not the interpreter's
    // The end of data's event carries nothing, so no sink is called for it.
    EXPECT_EQ(sink->events, (std::vector<std::string>{"ProgressJobName", "ProgressStatus",
                                                      "ProgressStatus,ProgressBytesConsumed,ProgressBytesAvailable,"
                                                      "ProgressElapsedTime"}));
    // The interpreter accepts no control calls. Each is refused at once, and the check below shows
    // that no request went to the frame.
    for (HRESULT hr : {interpreter->SetDisableInput(-1), interpreter->SetDisableOutput(-1), interpreter->AbortInput(),
                       interpreter->AbortOutput()})
        EXPECT_EQ(hr, p::E_NOTIMPL);
    EXPECT_TRUE(frame.requests.empty());
}

TEST_F(ShellObjects, TheMarkerFollowsOutput)
{
    auto sink = AdviseAll(*marker);
    CRipOutputListener& listener = *frame.output[0];
    listener.OnOutputPageStart("page 1", "3", "Cyan");
    EXPECT_EQ(Property(*marker, "ProgressStatus"), "Starting page page 1");
    EXPECT_EQ(Property(*marker, "ProgressColorName"), "Cyan");
    // An empty page name does not overwrite the last one known, so "page 1" stays.
    listener.OnOutputPageStart("", "4", "");
    EXPECT_EQ(Property(*marker, "ProgressPageName"), "page 1");
    // The number at the end of the status text is the third argument, 12, not one of the two byte
    // counts.
    listener.OnOutputProgress(100, 400, 12);
    EXPECT_EQ(Property(*marker, "ProgressStatus"), "Imaging ... 12");
    listener.OnOutputDone();
    EXPECT_EQ(Property(*marker, "ProgressStatus"), "Ready");
    // Forgets the page events, so that the count after the loop covers the mode changes alone.
    sink->events.clear();
    struct Mode {
        int mode;
        const char* text;
        const char* disabled;
    };
    // Each pass changes the mode and so fires one event, three in all. OutputDisabled is derived
    // from the mode, and of these modes only 2 makes it true.
    for (const Mode& m : {Mode{2, "BufferedDisabled", "true"}, Mode{0, "Direct", "false"},
                          Mode{1, "BufferedEnabled", "false"}}) {
        listener.OnOutputMode(m.mode);
        EXPECT_EQ(Property(*marker, "OutputMode"), m.text);
        EXPECT_EQ(Property(*marker, "OutputDisabled"), m.disabled);
    }
    listener.OnOutputMode(3);
    EXPECT_EQ(sink->events.size(), 3u);  // mode 3 changed and fired nothing

    frame.answer = [](uint32_t, void*) -> intptr_t { return 0; };
    EXPECT_EQ(marker->SetDisableOutput(-1), p::S_OK);
    EXPECT_EQ(marker->SetDisableOutput(0), p::S_OK);
    frame.withWindow = false;
    EXPECT_EQ(marker->SetDisableOutput(1), p::S_OK);  // nothing to send to
    ASSERT_EQ(frame.requests.size(), 2u);
    EXPECT_EQ(frame.requests[0].code, REQ_SET_DISABLE_OUTPUT);
    // The client's true is -1, the COM convention, but the request carries 1. Two requests in all
    // also show that the call without a window sent nothing, although it returned S_OK.
    EXPECT_EQ(frame.requests[0].value, 1);
    EXPECT_EQ(frame.requests[1].value, 0);
    for (HRESULT hr : {marker->SetDisableInput(1), marker->AbortInput(), marker->AbortOutput(), marker->SetDeleteMode(2)})
        EXPECT_EQ(hr, p::E_NOTIMPL);
}

}  // namespace
}  // namespace vq::shell

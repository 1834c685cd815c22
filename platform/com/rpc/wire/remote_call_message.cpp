/*
 * Holds a call's fields and its wire bytes side by side and converts between them: pack() writes
 * the fields into buffer_, unpack() reads them back in the same order. A received message starts
 * as raw bytes, when only its kind can be read, and gets its fields from unpack(). The second half
 * keeps used messages in a process-wide pool under one mutex; take_message() and return_message()
 * move ownership out of it and back, and a message is cleared on its way in.
 */
#include "platform/com/rpc/wire/remote_call_message.h"

#include <algorithm>
#include <cassert>
#include <mutex>

#include "platform/com/bstr.h"
#include "platform/net/frame_buffer.h"

namespace vq::platform::rpc {

namespace {

// Not in the value table: a result slot that holds nothing.
constexpr VARTYPE VT_VOID = 24;

}  // namespace

RemoteCallMessage::RemoteCallMessage()
{
    // Later clears look at vt to decide what to free, so each slot has to start as VT_EMPTY.
    for (VARIANT& v : arguments_)
        VariantInit(&v);
    VariantInit(&result_);
}

RemoteCallMessage::~RemoteCallMessage()
{
    clear_arguments();
    VariantClear(&result_);
}

void RemoteCallMessage::clear()
{
    clear_arguments();
    clear_result();
    clear_exception();
    class_name_.clear();
    object_name_.clear();
    method_name_.clear();
    kind_ = 0;
    connection_id_ = -1;
    for (int32_t& word : reserved_)
        word = 0;
    buffer_.clear();
    has_raw_bytes_ = false;
}

void RemoteCallMessage::set_raw_bytes(int32_t connection_id, const uint8_t* bytes, size_t length)
{
    buffer_.clear();
    DataWriter(buffer_).write_bytes(bytes, length);
    connection_id_ = connection_id;
    has_raw_bytes_ = true;
}

size_t RemoteCallMessage::trim(size_t keep)
{
    size_t held = buffer_.capacity();
    if (held <= keep)
        return 0;
    // Swapping with a new vector gives the memory back; clear() alone would keep the capacity.
    std::vector<uint8_t>().swap(buffer_);
    return held;
}

uint8_t* RemoteCallMessage::receive_raw_bytes(int32_t connection_id, size_t length)
{
    // Exactly: resize alone may double the room past what the frame announced.
    buffer_.reserve(length);
    // Bytes already received stay in place when the buffer grows, but the buffer may move: a
    // pointer from an earlier call is no longer valid after this one.
    buffer_.resize(length);
    connection_id_ = connection_id;
    has_raw_bytes_ = true;
    return buffer_.data();
}

std::vector<uint8_t> RemoteCallMessage::frame() const
{
    std::vector<uint8_t> out;
    DataWriter writer(out);
    // The length does not count its own four bytes: a message of 100 bytes makes a frame of 104.
    writer.write_i32(static_cast<int32_t>(buffer_.size()));
    writer.write_bytes(buffer_.data(), buffer_.size());
    return out;
}

int32_t RemoteCallMessage::kind() const
{
    // The kind is the first field on the wire, so a receiver can sort messages before it unpacks
    // them.
    if (has_raw_bytes_)
        return DataReader(buffer_.data(), buffer_.size()).read_i32();
    return kind_;
}

void RemoteCallMessage::set_connection_id(int32_t id)
{
    // -1 means no connection yet. A message filled with raw bytes under connection 0 keeps 0,
    // whatever id unpack() finds in the frame.
    if (connection_id_ == -1)
        connection_id_ = id;
}

// The order of the writes is the wire format and must match the reads in unpack(). A failure
// returns at once and leaves the fields written so far in the buffer, so bytes() holds a message
// only after S_OK.
HRESULT RemoteCallMessage::pack(const WireContext& context)
{
    WireContext own = context;
    // Objects among the values are named or exported for this message's connection, not for the
    // one in the caller's context.
    own.connection_id = connection_id_;
    buffer_.clear();
    DataWriter out(buffer_);
    out.write_i32(kind_);
    out.write_i32(connection_id_);
    HRESULT hr = out.write_utf(class_name_);
    if (succeeded(hr))
        hr = out.write_utf(object_name_);
    if (succeeded(hr))
        hr = out.write_utf(method_name_);
    if (failed(hr))
        return hr;
    out.write_i32(argument_count_);
    for (int i = 0; i < argument_count_; ++i) {
        hr = RemoteValue::write(out, argument(i), own);
        if (failed(hr))
            return hr;
    }
    // An empty result goes out as flag 0 with no value. VT_NULL passes this test and is sent as
    // flag 1 and a null, so a null result stays apart from no result on the wire.
    if (result_.vt != VT_EMPTY && result_.vt != VT_VOID) {
        out.write_i32(1);
        hr = RemoteValue::write(out, result_, own);
        if (failed(hr))
            return hr;
    } else {
        out.write_i32(0);
    }
    out.write_i32(exception_ ? 1 : 0);
    if (exception_) {
        hr = out.write_utf(exception_class_);
        if (succeeded(hr))
            hr = out.write_utf(exception_message_);
        if (failed(hr))
            return hr;
    }
    for (int32_t word : reserved_)
        out.write_i32(word);
    return S_OK;
}

HRESULT RemoteCallMessage::unpack(const WireContext& context)
{
    // RemoteValue::read starts with VariantInit, which forgets what a slot holds without freeing
    // it, so old values must be cleared before the reading starts.
    clear_arguments();
    clear_result();
    clear_exception();
    // From here on kind() answers from kind_. The bytes themselves stay in the buffer.
    has_raw_bytes_ = false;
    DataReader in(buffer_.data(), buffer_.size());
    kind_ = in.read_i32();
    set_connection_id(in.read_i32());
    WireContext own = context;
    own.connection_id = connection_id_;
    if (!in.read_utf(&class_name_) || !in.read_utf(&object_name_) || !in.read_utf(&method_name_))
        return E_INVALIDARG;
    int32_t count = in.read_i32();
    if (count < 0 || count > kMaxArguments)
        return E_INVALIDARG;
    for (int i = 0; i < count; ++i) {
        // Counted before it is read, so that an argument that fails is still part of the count, as
        // an empty one.
        argument_count_ = i + 1;
        HRESULT hr = RemoteValue::read(in, &argument(i), own);
        if (failed(hr))
            return hr;
    }
    if (in.read_i32() != 0) {
        HRESULT hr = RemoteValue::read(in, &result_, own);
        if (failed(hr))
            return hr;
    }
    if (in.read_i32() != 0) {
        exception_ = true;
        if (!in.read_utf(&exception_class_) || !in.read_utf(&exception_message_))
            return E_INVALIDARG;
    }
    for (int32_t& word : reserved_)
        word = in.read_i32();
    return S_OK;
}

HRESULT RemoteCallMessage::add_argument(const VARIANT& value)
{
    if (argument_count_ >= kMaxArguments)
        return E_INVALIDARG;
    // The count goes up only after the copy has succeeded; a failed copy adds no argument.
    HRESULT hr = VariantCopy(&arguments_[slot_of(argument_count_)], &value);
    if (failed(hr))
        return hr;
    ++argument_count_;
    return S_OK;
}

HRESULT RemoteCallMessage::lend_argument(const VARIANT& value)
{
    if (argument_count_ >= kMaxArguments)
        return E_INVALIDARG;
    int slot = slot_of(argument_count_++);
    arguments_[slot] = value;
    // Marks the slot so that clear_arguments() resets it without freeing. The first argument sits
    // in slot 15 and has bit 0x8000.
    lent_ |= 1u << slot;
    return S_OK;
}

HRESULT RemoteCallMessage::give_argument(VARIANT& value)
{
    if (argument_count_ >= kMaxArguments)
        return E_INVALIDARG;
    arguments_[slot_of(argument_count_++)] = value;
    // Resets the caller's variant without freeing, since the message now owns what it held;
    // otherwise both would free it.
    VariantInit(&value);
    return S_OK;
}

const VARIANT& RemoteCallMessage::argument(int index) const
{
    // The bound is the number of slots, not argument_count_, so unpack() can read straight into a
    // slot.
    assert(index >= 0 && index < kMaxArguments);
    return arguments_[slot_of(index)];
}

VARIANT& RemoteCallMessage::argument(int index)
{
    assert(index >= 0 && index < kMaxArguments);
    return arguments_[slot_of(index)];
}

std::string RemoteCallMessage::argument_as_string(int index) const
{
    if (index < 0 || index >= argument_count_)
        return {};
    const VARIANT& v = argument(index);
    return v.vt == VT_BSTR ? wide_to_ansi(bstr_view(v.bstrVal)) : std::string();
}

void RemoteCallMessage::clear_arguments()
{
    // Goes over all slots rather than the counted ones, because argument() also hands out slots
    // beyond the count.
    for (int slot = 0; slot < kMaxArguments; ++slot) {
        if (arguments_[slot].vt == VT_EMPTY)
            continue;
        if (lent_ & (1u << slot))
            VariantInit(&arguments_[slot]);
        else
            VariantClear(&arguments_[slot]);
    }
    lent_ = 0;
    argument_count_ = 0;
}

DISPPARAMS RemoteCallMessage::dispparams()
{
    // With three arguments the filled slots are 13 to 15, so the vector starts at slot 13 with the
    // third argument and ends at slot 15 with the first. Nothing is copied: the vector is the
    // message's own storage.
    return DISPPARAMS{&arguments_[kMaxArguments - argument_count_], nullptr, static_cast<uint32_t>(argument_count_),
                      0};
}

HRESULT RemoteCallMessage::set_result(const VARIANT& value)
{
    if (value.vt == VT_BSTR && !value.bstrVal) {
        VariantClear(&result_);
        result_.vt = VT_NULL;
        return S_OK;
    }
    return VariantCopy(&result_, &value);
}

void RemoteCallMessage::clear_result()
{
    VariantClear(&result_);
}

void RemoteCallMessage::set_exception(std::string exception_class, std::string message)
{
    exception_ = true;
    exception_class_ = std::move(exception_class);
    exception_message_ = std::move(message);
}

void RemoteCallMessage::clear_exception()
{
    exception_ = false;
    exception_class_.clear();
    exception_message_.clear();
}

void RemoteCallMessage::set_com_error(HRESULT hr, std::string description)
{
    // The code travels in a reserved word and the text as the exception message.
    set_call_result(hr);
    set_exception(kComErrorClass, std::move(description));
}

namespace {

// Blocks of 4 MiB and more, as large frames' buffers are, are mapped and unmapped on their
// own. Left to the allocator's moving threshold, the blocks a frame freed while it grew would
// stay in the arenas of the threads that read it.
[[maybe_unused]] const bool g_large_blocks_mapped = (net::map_large_blocks_apart(4 << 20), true);

// A null entry in slots is a free place left by take_message(), so the vector's size is not the
// number of pooled messages. bytes must change together with the slots, under the lock.
struct MessagePool {
    std::mutex lock;
    std::vector<std::unique_ptr<RemoteCallMessage>> slots;
    size_t bytes = 0;  // the room of the pooled messages' buffers
};

MessagePool& message_pool()
{
    static MessagePool* p = new MessagePool;  // outlives every thread that returns messages
    return *p;
}

}  // namespace

std::unique_ptr<RemoteCallMessage> take_message()
{
    MessagePool& p = message_pool();
    {
        std::lock_guard guard(p.lock);
        for (auto& slot : p.slots)
            if (slot) {
                // Subtracted before the move, which leaves the slot null.
                p.bytes -= slot->capacity();
                return std::move(slot);
            }
    }
    return std::make_unique<RemoteCallMessage>();
}

void return_message(std::unique_ptr<RemoteCallMessage> message)
{
    if (!message)
        return;
    // Done before the lock is taken: clearing can release objects, and their code might need the
    // pool while its mutex is held.
    message->clear();
    message->trim(kPooledBufferBytes);
    MessagePool& p = message_pool();
    {
        std::lock_guard guard(p.lock);
        // With 14 MiB pooled, a message with a 3 MiB buffer would make 17 and pass the 16 MiB
        // bound, so its buffer is freed and the message is pooled without one.
        if (p.bytes + message->capacity() > kPooledBytes)
            message->trim(0);
        for (auto& slot : p.slots) {
            if (!slot) {
                p.bytes += message->capacity();
                slot = std::move(message);
                return;
            }
        }
        if (p.slots.size() < kPooledMessages) {
            p.bytes += message->capacity();
            p.slots.push_back(std::move(message));
            return;
        }
    }
    // The pool is full: deleted outside its lock.
}

size_t pooled_message_count()
{
    MessagePool& p = message_pool();
    std::lock_guard guard(p.lock);
    return static_cast<size_t>(std::count_if(p.slots.begin(), p.slots.end(), [](const auto& slot) { return !!slot; }));
}

void free_message_pool()
{
    std::vector<std::unique_ptr<RemoteCallMessage>> doomed;
    {
        MessagePool& p = message_pool();
        std::lock_guard guard(p.lock);
        // The messages leave the pool under the lock but are deleted when doomed goes out of
        // scope, after the lock is released. The pool itself stays usable.
        doomed.swap(p.slots);
        p.bytes = 0;
    }
}

}  // namespace vq::platform::rpc

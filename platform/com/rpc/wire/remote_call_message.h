// RemoteCallMessage: the record of one remote call, its reply or a one-way call, as the
// broker's gateway and our own cross-process calls frame it on a stream.
//
// Frame: a 32-bit big-endian length, then the message: kind, connection id, class name,
// object name, method name, argument count and values, result flag and value, exception
// flag and texts, five reserved words. Messages come from a pool shared by all threads and
// are handed between threads whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/com/rpc/wire/remote_value.h"

namespace vq::platform::rpc {

enum class RemoteCallKind : int32_t {
    Call = 1,    // expects a reply
    Reply = 2,
    OneWay = 5,  // no reply
};

// The exception class of the internal profile; its message is the error's description.
inline constexpr char kComErrorClass[] = "ComError";
// Internal profile, flags word: by-reference arguments come back in the reply.
inline constexpr int32_t kFlagByRefReply = 0x1;

class RemoteCallMessage {
public:
    static constexpr int kMaxArguments = 16;
    static constexpr int kReservedWords = 5;

    RemoteCallMessage();
    ~RemoteCallMessage();
    RemoteCallMessage(const RemoteCallMessage&) = delete;
    RemoteCallMessage& operator=(const RemoteCallMessage&) = delete;

    // Back to a fresh message: no arguments, result, exception or names, kind 0, no
    // connection, no bytes. The buffer stays allocated.
    void clear();
    // The buffer's memory, when it holds more than `keep` bytes, goes back; how much did.
    size_t trim(size_t keep);
    // The bytes the buffer holds room for.
    size_t capacity() const { return buffer_.capacity(); }

    // Received bytes, not yet unpacked.
    void set_raw_bytes(int32_t connection_id, const uint8_t* bytes, size_t length);
    // Room for `length` received bytes, which the caller fills before unpacking: a large
    // message is read from its stream straight into it, the room grown as its bytes arrive
    // (the bytes already there are kept, and nothing is held beyond `length`).
    uint8_t* receive_raw_bytes(int32_t connection_id, size_t length);
    bool has_raw_bytes() const { return has_raw_bytes_; }
    // The packed or received bytes (without the frame length).
    std::span<const uint8_t> bytes() const { return {buffer_.data(), buffer_.size()}; }
    // The bytes with their frame length in front.
    std::vector<uint8_t> frame() const;

    // Writes every field into the buffer. E_INVALIDARG for a value or text the profile
    // cannot carry; the naming failure of an object otherwise.
    HRESULT pack(const WireContext& context = {});
    // Reads the fields from the buffer. Stops at the first argument that fails (kept as an
    // empty argument) and returns that failure; E_INVALIDARG for a malformed text or more
    // than 16 arguments.
    HRESULT unpack(const WireContext& context = {});

    // While raw bytes are held, the kind is read from them.
    int32_t kind() const;
    void set_kind(int32_t kind) { kind_ = kind; }
    void set_kind(RemoteCallKind kind) { kind_ = static_cast<int32_t>(kind); }
    int32_t connection_id() const { return connection_id_; }
    // Only a message with no connection yet takes one.
    void set_connection_id(int32_t id);

    const std::string& class_name() const { return class_name_; }
    void set_class_name(std::string name) { class_name_ = std::move(name); }
    const std::string& object_name() const { return object_name_; }
    void set_object_name(std::string name) { object_name_ = std::move(name); }
    const std::string& method_name() const { return method_name_; }
    void set_method_name(std::string name) { method_name_ = std::move(name); }

    int argument_count() const { return argument_count_; }
    // A copy of `value` as the next argument; E_INVALIDARG when 16 are held.
    HRESULT add_argument(const VARIANT& value);
    // `value` itself as the next argument, lent without a copy: the caller keeps what it
    // holds alive until the message is cleared, and the message never frees it.
    HRESULT lend_argument(const VARIANT& value);
    // `value` as the next argument, taking over what it holds (`value` is left empty).
    HRESULT give_argument(VARIANT& value);
    // The argument at `index` in call order (0 is the first).
    const VARIANT& argument(int index) const;
    VARIANT& argument(int index);
    // The argument at `index` when it is a VT_BSTR, else "".
    std::string argument_as_string(int index) const;
    void clear_arguments();
    // The arguments as an Invoke takes them, the last first; valid while the message lives.
    DISPPARAMS dispparams();

    const VARIANT& result() const { return result_; }
    // A VT_BSTR without a string is kept as VT_NULL.
    HRESULT set_result(const VARIANT& value);
    void clear_result();

    bool has_exception() const { return exception_; }
    const std::string& exception_class() const { return exception_class_; }
    const std::string& exception_message() const { return exception_message_; }
    void set_exception(std::string exception_class, std::string message);
    void clear_exception();

    int32_t reserved(int index) const { return reserved_[index]; }
    void set_reserved(int index, int32_t value) { reserved_[index] = value; }

    // The reserved words as the internal profile uses them.
    int32_t call_id() const { return reserved_[0]; }
    void set_call_id(int32_t id) { reserved_[0] = id; }
    HRESULT call_result() const { return reserved_[1]; }
    void set_call_result(HRESULT hr) { reserved_[1] = hr; }
    int32_t flags() const { return reserved_[2]; }
    void set_flags(int32_t flags) { reserved_[2] = flags; }
    int32_t slot() const { return reserved_[3]; }
    void set_slot(int32_t slot) { reserved_[3] = slot; }
    // Internal profile: the failure of a call with its description.
    void set_com_error(HRESULT hr, std::string description);

private:
    // Arguments fill the slots from the last down, so that they form an Invoke's argument
    // vector as they are added.
    int slot_of(int index) const { return kMaxArguments - 1 - index; }

    bool has_raw_bytes_ = false;
    std::vector<uint8_t> buffer_;
    int32_t kind_ = 0;
    int32_t connection_id_ = -1;
    std::string class_name_;
    std::string object_name_;
    std::string method_name_;
    int argument_count_ = 0;
    VARIANT arguments_[kMaxArguments];
    uint32_t lent_ = 0;  // a bit per slot: not ours to free
    VARIANT result_;
    bool exception_ = false;
    std::string exception_class_;
    std::string exception_message_;
    int32_t reserved_[kReservedWords] = {};
};

// The message pool: a free message from the pool, else a new one.
std::unique_ptr<RemoteCallMessage> take_message();
// Clears the message and keeps it for the next taker with its buffer, so that calls of some
// size allocate nothing each. Bounded, so that one burst of large frames does not stay in the
// process: at most kPooledMessages are kept, a buffer above kPooledBufferBytes is freed, and
// so is any buffer that would take the pool's buffers past kPooledBytes.
inline constexpr size_t kPooledMessages = 64;
inline constexpr size_t kPooledBufferBytes = size_t(4) << 20;
inline constexpr size_t kPooledBytes = size_t(16) << 20;
void return_message(std::unique_ptr<RemoteCallMessage> message);
// How many messages the pool keeps now.
size_t pooled_message_count();
// Deletes every pooled message (at shutdown).
void free_message_pool();

}  // namespace vq::platform::rpc

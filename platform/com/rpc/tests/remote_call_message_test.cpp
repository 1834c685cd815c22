/*
 * Follows a RemoteCallMessage through its life: filled by setters and arguments, packed into
 * bytes, loaded raw into another message, unpacked, cleared and pooled. Arguments are copied, lent
 * or given, which decides who frees them. The wire profile passed to pack() and unpack() decides
 * which values and extra words can travel. The pool tests share one process-wide pool, so they
 * empty it before they start and again when they finish.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/com/rpc/wire/remote_call_message.h"
#include "wire_test_support.h"

namespace vq::platform::rpc {
namespace {

using namespace test;

TEST(RemoteCallMessage, EmptyMessageIs46Bytes)
{
    RemoteCallMessage m;
    ASSERT_EQ(m.pack(), S_OK);
    // 4 + 4 + 3 x 2 + 4 + 4 + 4 + 20; a fresh message has no connection (-1).
    EXPECT_EQ(Bytes(m.bytes().begin(), m.bytes().end()),
              hex("00000000 FFFFFFFF 0000 0000 0000 00000000 00000000 00000000 "
                  "00000000 00000000 00000000 00000000 00000000"));
    // frame() puts the body's length in front: 0x2E is 46, which does not include the four length
    // bytes.
    Bytes frame = m.frame();
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), hex("0000002E"));
}

TEST(RemoteCallMessage, ArgumentsFormAnInvokeVectorLastFirst)
{
    RemoteCallMessage m;
    ASSERT_EQ(m.add_argument(str("first").v), S_OK);
    ASSERT_EQ(m.add_argument(i4(2).v), S_OK);
    ASSERT_EQ(m.add_argument(str("third").v), S_OK);
    // DISPPARAMS holds arguments in reverse, as IDispatch::Invoke expects, so rgvarg[0] is the
    // third one added. argument(i) and argument_as_string(i) count in the order of adding instead.
    DISPPARAMS params = m.dispparams();
    ASSERT_EQ(params.cArgs, 3u);
    EXPECT_EQ(params.cNamedArgs, 0u);
    EXPECT_TRUE(same_value(params.rgvarg[0], str("third").v));
    EXPECT_TRUE(same_value(params.rgvarg[1], i4(2).v));
    EXPECT_TRUE(same_value(params.rgvarg[2], str("first").v));
    EXPECT_EQ(m.argument_as_string(0), "first");
    // An argument that is not a string and an index past the last one both give an empty text, not
    // an error.
    EXPECT_EQ(m.argument_as_string(1), "");
    EXPECT_EQ(m.argument_as_string(7), "");

    // Packed first to last, and read back in the same slots.
    m.set_kind(RemoteCallKind::Call);
    m.set_method_name("m");
    ASSERT_EQ(m.pack(), S_OK);
    RemoteCallMessage back;
    back.set_raw_bytes(5, m.bytes().data(), m.bytes().size());
    EXPECT_TRUE(back.has_raw_bytes());
    // The kind can already be read from the raw bytes, before unpack() has run.
    EXPECT_EQ(back.kind(), 1);
    ASSERT_EQ(back.unpack(), S_OK);
    EXPECT_FALSE(back.has_raw_bytes());
    EXPECT_EQ(back.connection_id(), 5);  // the connection it arrived on, not the one written
    EXPECT_EQ(back.method_name(), "m");
    ASSERT_EQ(back.argument_count(), 3);
    DISPPARAMS read = back.dispparams();
    EXPECT_TRUE(same_value(read.rgvarg[0], str("third").v));
    EXPECT_TRUE(same_value(read.rgvarg[2], str("first").v));
}

TEST(RemoteCallMessage, LentAndGivenArgumentsPackAsCopiedOnes)
{
    Var lent = str("lent");
    Var given = str("given");
    // The pointer is kept now because give_argument() leaves the source VT_EMPTY; comparing it
    // later proves that the string was moved.
    BSTR given_text = given.v.bstrVal;
    RemoteCallMessage copied, moved;
    for (RemoteCallMessage* m : {&copied, &moved})
        m->set_method_name("m");
    ASSERT_EQ(copied.add_argument(str("lent").v), S_OK);
    ASSERT_EQ(copied.add_argument(str("given").v), S_OK);
    ASSERT_EQ(moved.lend_argument(lent.v), S_OK);
    ASSERT_EQ(moved.give_argument(given.v), S_OK);
    EXPECT_EQ(given.v.vt, VT_EMPTY);
    EXPECT_EQ(moved.argument(1).bstrVal, given_text);  // taken over, not copied
    ASSERT_EQ(copied.pack(), S_OK);
    ASSERT_EQ(moved.pack(), S_OK);
    EXPECT_EQ(Bytes(moved.bytes().begin(), moved.bytes().end()), Bytes(copied.bytes().begin(), copied.bytes().end()));

    // Read straight into the message, as a large frame is.
    RemoteCallMessage received;
    // receive_raw_bytes() hands out room of the requested size inside the message, and the caller
    // has to fill all of it before unpack().
    uint8_t* room = received.receive_raw_bytes(3, moved.bytes().size());
    std::copy(moved.bytes().begin(), moved.bytes().end(), room);
    ASSERT_EQ(received.unpack(), S_OK);
    EXPECT_EQ(received.connection_id(), 3);
    EXPECT_EQ(received.argument_as_string(0), "lent");
    EXPECT_EQ(received.argument_as_string(1), "given");

    // Cleared, the message frees what it was given and leaves what was lent.
    moved.clear();
    // A lent argument still belongs to the caller, so it must stay alive while the message refers
    // to it, and clear() must not free it.
    ASSERT_EQ(lent.v.vt, VT_BSTR);
    EXPECT_EQ(wide_to_ansi(bstr_view(lent.v.bstrVal)), "lent");
    ASSERT_EQ(moved.add_argument(str("own").v), S_OK);  // the slot is the message's own again
    moved.clear();
}

TEST(RemoteCallMessage, RefusesMoreThanSixteenArguments)
{
    RemoteCallMessage m;
    for (int i = 0; i < RemoteCallMessage::kMaxArguments; ++i)
        ASSERT_EQ(m.add_argument(i4(i).v), S_OK);
    EXPECT_EQ(m.add_argument(i4(16).v), E_INVALIDARG);
    // The refused seventeenth argument leaves the sixteen before it in place.
    EXPECT_EQ(m.argument_count(), 16);

    // A count over 16 on the wire fails the unpack.
    Bytes in = hex("00000001 00000000 0000 0000 0000 00000011");
    RemoteCallMessage r;
    r.set_raw_bytes(1, in.data(), in.size());
    // The count word is 0x11, or 17, one over the limit. The unpack fails before taking any
    // argument, so the count stays 0.
    EXPECT_EQ(r.unpack(), E_INVALIDARG);
    EXPECT_EQ(r.argument_count(), 0);
}

TEST(RemoteCallMessage, PackRefusesWhatTheProfileCannotCarry)
{
    RemoteCallMessage m;
    // One byte more than a 16-bit count can express. The setter accepts the name, and the error
    // appears only in pack().
    m.set_object_name(std::string(65536, 'a'));
    EXPECT_EQ(m.pack(), E_INVALIDARG);
    m.set_object_name("x");
    Var date;
    // add_argument() takes the date as well; whether it can travel is decided by the profile at
    // pack time. The default profile refuses it and Internal carries it.
    date.v.vt = VT_DATE;
    ASSERT_EQ(m.add_argument(date.v), S_OK);
    EXPECT_EQ(m.pack(), E_INVALIDARG);
    EXPECT_EQ(m.pack({WireProfile::Internal}), S_OK);
}

TEST(RemoteCallMessage, UnpackStopsAtTheFirstFailingArgument)
{
    TableObjects objects;
    RemoteCallMessage m;
    m.set_kind(RemoteCallKind::Call);
    m.set_object_name("obj");
    m.add_argument(i4(1).v);
    m.add_argument(str("two").v);
    m.add_argument(i4(3).v);
    m.set_result(i4(4).v);
    m.set_reserved(0, 99);
    ASSERT_EQ(m.pack(), S_OK);
    // Turn the second argument into an object nobody knows: "String" -> "Strong".
    Bytes bytes(m.bytes().begin(), m.bytes().end());
    // The bound i + 6 keeps the comparison inside the buffer. Only the first match is changed, and
    // the replacement has the same length, so the offsets and counts around it stay valid.
    for (size_t i = 0; i + 6 <= bytes.size(); ++i) {
        if (std::string(bytes.begin() + i, bytes.begin() + i + 6) == "String") {
            bytes[i + 3] = 'o';
            break;
        }
    }
    RemoteCallMessage r;
    r.set_raw_bytes(2, bytes.data(), bytes.size());
    EXPECT_EQ(r.unpack({WireProfile::Gateway, &objects}), STG_E_FILENOTFOUND);
    // The lookup is given the connection that the frame arrived on, the 2 passed to
    // set_raw_bytes().
    EXPECT_EQ(objects.last_connection, 2);
    // The failing argument is counted but left VT_EMPTY. What was read before it, such as the
    // object name, stays, while the result and the reserved word 99 that follow it on the wire are
    // never reached.
    ASSERT_EQ(r.argument_count(), 2);
    EXPECT_TRUE(same_value(r.argument(0), i4(1).v));
    EXPECT_EQ(r.argument(1).vt, VT_EMPTY);
    EXPECT_EQ(r.result().vt, VT_EMPTY);
    EXPECT_EQ(r.reserved(0), 0);
    EXPECT_EQ(r.object_name(), "obj");
}

TEST(RemoteCallMessage, ShortFramesReadAsZeros)
{
    // Kind and connection, then the frame ends: names empty, nothing else.
    Bytes in = hex("00000005 00000003 0003 41");
    RemoteCallMessage r;
    r.set_raw_bytes(8, in.data(), in.size());
    ASSERT_EQ(r.unpack(), S_OK);
    EXPECT_EQ(r.kind(), 5);
    EXPECT_EQ(r.connection_id(), 8);
    // The name announces three bytes and the frame ends after one, so two U+0000 fill it up. The
    // later fields read as zero counts and flags, which is why the unpack still succeeds.
    EXPECT_EQ(r.class_name(), std::string("A\0\0", 3));
    EXPECT_EQ(r.object_name(), "");
    EXPECT_EQ(r.argument_count(), 0);
    EXPECT_FALSE(r.has_exception());
}

TEST(RemoteCallMessage, ResultAndExceptionRules)
{
    RemoteCallMessage m;
    Var null_text;
    null_text.v.vt = VT_BSTR;
    m.set_result(null_text.v);
    // A BSTR variant with a null pointer is stored as VT_NULL, not as an empty string.
    EXPECT_EQ(m.result().vt, VT_NULL);
    m.set_exception("RemoteException", "boom");
    ASSERT_EQ(m.pack(), S_OK);
    // Steps back over the 20 closing bytes and then the 32 before them: result word 4, null value
    // 1, exception flag 4, class name 2 + 15, message 2 + 4.
    Bytes tail(m.bytes().end() - 20 - 4 - 2 - 15 - 2 - 4 - 4 - 1, m.bytes().end() - 20);
    EXPECT_EQ(tail, hex("00000001 01 00000001 000F 52656D6F7465457863657074696F6E 0004 626F6F6D"));

    // Any non-zero exception flag counts as set.
    Bytes in = hex("00000002 00000000 0000 0000 0000 00000000 00000000 00000007 0001 41 0001 42");
    RemoteCallMessage r;
    r.set_raw_bytes(1, in.data(), in.size());
    ASSERT_EQ(r.unpack(), S_OK);
    // The flag word is 7 here. The frame also lacks the 20 closing bytes, which read as zeros.
    EXPECT_TRUE(r.has_exception());
    EXPECT_EQ(r.exception_class(), "A");
    EXPECT_EQ(r.exception_message(), "B");
}

TEST(RemoteCallMessage, InternalProfileWords)
{
    RemoteCallMessage m;
    m.set_call_id(41);
    m.set_flags(kFlagByRefReply);
    m.set_slot(9);
    // One call fills both the result code and the exception pair, with "ComError" as the class.
    // Both sides must name the Internal profile for these words to be written and read alike.
    m.set_com_error(E_ACCESSDENIED, "Access is denied.");
    ASSERT_EQ(m.pack({WireProfile::Internal}), S_OK);
    RemoteCallMessage r;
    r.set_raw_bytes(3, m.bytes().data(), m.bytes().size());
    ASSERT_EQ(r.unpack({WireProfile::Internal}), S_OK);
    EXPECT_EQ(r.call_id(), 41);
    EXPECT_EQ(r.call_result(), E_ACCESSDENIED);
    EXPECT_EQ(r.flags(), kFlagByRefReply);
    EXPECT_EQ(r.slot(), 9);
    EXPECT_EQ(r.exception_class(), "ComError");
    EXPECT_EQ(r.exception_message(), "Access is denied.");
}

TEST(RemoteCallMessage, ConnectionIdIsSetOnlyOnce)
{
    RemoteCallMessage m;
    EXPECT_EQ(m.connection_id(), -1);
    m.set_connection_id(4);
    // The second id is ignored without an error; only clear() makes the message ready for another
    // connection.
    m.set_connection_id(6);
    EXPECT_EQ(m.connection_id(), 4);
    m.clear();
    EXPECT_EQ(m.connection_id(), -1);
}

TEST(MessagePool, ReusesReturnedMessagesCleared)
{
    // With the pool empty at the start, the message returned below is the only one in it, so the
    // next take must yield the same pointer.
    free_message_pool();
    auto a = take_message();
    RemoteCallMessage* first = a.get();
    a->set_kind(RemoteCallKind::Call);
    a->set_object_name("x");
    a->add_argument(str("y").v);
    a->set_exception("E", "m");
    a->set_connection_id(3);
    a->pack();
    return_message(std::move(a));
    auto b = take_message();
    EXPECT_EQ(b.get(), first);
    EXPECT_EQ(b->kind(), 0);
    EXPECT_EQ(b->connection_id(), -1);
    EXPECT_EQ(b->object_name(), "");
    EXPECT_EQ(b->argument_count(), 0);
    EXPECT_FALSE(b->has_exception());
    EXPECT_TRUE(b->bytes().empty());
    // b still holds the only pooled message, so this take has to make a new one.
    auto c = take_message();
    EXPECT_NE(c.get(), first);
    return_message(std::move(b));
    return_message(std::move(c));
    free_message_pool();
}

// Threads that each hold a few messages at a time never get one another's, each taken
// message comes cleared, and once all are back the pool holds every one of them.
TEST(MessagePool, SharedBetweenThreads)
{
    free_message_pool();
    constexpr int kThreads = 4, kRounds = 300, kHeld = 3;
    std::mutex lock;
    std::set<RemoteCallMessage*> in_use, seen;
    int twice = 0, not_cleared = 0, overwritten = 0;
    // Holds the threads until all four have arrived, so that their takes and returns overlap.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                std::vector<std::unique_ptr<RemoteCallMessage>> held;
                for (int k = 0; k < kHeld; ++k) {
                    auto m = take_message();
                    {
                        // The lock covers only the test's own sets and counters. take_message()
                        // and return_message() run outside it, so the pool has to do its own
                        // locking.
                        std::lock_guard guard(lock);
                        // insert() reports false when the pointer is already listed, which means
                        // that two holders have the same message at once.
                        twice += !in_use.insert(m.get()).second;
                        seen.insert(m.get());
                        not_cleared += m->argument_count() != 0 || m->connection_id() != -1;
                    }
                    m->set_connection_id(t);
                    m->add_argument(i4(i * kHeld + k).v);
                    m->pack();
                    held.push_back(std::move(m));
                }
                for (int k = 0; k < kHeld; ++k) {
                    std::lock_guard guard(lock);
                    // The values written after taking must still be there: thread t as the
                    // connection and i * 3 + k as the argument, for example 7 in round 2 for k =
                    // 1.
                    overwritten += held[k]->connection_id() != t || held[k]->argument_count() != 1 ||
                                   held[k]->argument(0).lVal != i * kHeld + k;
                    // This must come before the message is returned. Otherwise another thread
                    // could take it while it is still listed, and the test would count a false
                    // double use.
                    in_use.erase(held[k].get());
                }
                for (auto& m : held)
                    return_message(std::move(m));
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(not_cleared, 0);
    EXPECT_EQ(overwritten, 0);
    // One thread alone holds three messages at a time, so at least 3 exist; four threads holding
    // three each need no more than 12.
    EXPECT_GE(seen.size(), size_t(kHeld));
    EXPECT_LE(seen.size(), size_t(kThreads * kHeld));
    // This holds only while the pool's limit is not below the number of messages seen, which can
    // reach 12.
    EXPECT_EQ(pooled_message_count(), seen.size());
    // Every one of them is handed out again before a new one is made.
    std::vector<std::unique_ptr<RemoteCallMessage>> all;
    for (size_t n = 0; n < seen.size(); ++n) {
        all.push_back(take_message());
        EXPECT_TRUE(seen.count(all.back().get()));
    }
    EXPECT_EQ(pooled_message_count(), 0u);
    for (auto& m : all)
        return_message(std::move(m));
    free_message_pool();
}

}  // namespace
}  // namespace vq::platform::rpc

// Our pack against an independent writer (wire_peer.py, from Python's struct), byte for
// byte, and our frames read back by it to the same values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include "platform/com/rpc/wire/remote_call_message.h"
#include "platform/tests/peer_tool.h"
#include "wire_test_support.h"

namespace vq::platform::rpc {
namespace {

using namespace test;

// The name under which the fixture registers its object. It becomes part of the last case's bytes,
// so it has to equal the name that the peer writes.
const char kRipConfig[] = "clsid:4CD65235-3396-11D1-ACD8-00A024C8B4B4:!@press-7!RipConfig";

// The messages of CASES in wire_peer.py, in the same order.
std::vector<std::function<void(RemoteCallMessage&)>> peer_cases(IUnknown* rip_config)
{
    // Each entry fills a fresh message. The order is part of the contract: frames are joined and
    // compared by position, and the read-back test singles out index 6 and expects eight in total.
    return {
        [](RemoteCallMessage& m) { m.set_connection_id(0); },
        [](RemoteCallMessage& m) {
            m.set_kind(RemoteCallKind::Call);
            m.set_connection_id(3);
            m.set_object_name("clsid:D4078B0F-2470-11D1-8AD7-00C04FD7C077:!@press-7!RipControllerShell");
            m.set_method_name("getState");
            // The extremes and a negative number show sign and byte order in all four bytes.
            for (int32_t x : {1, -2, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})
                m.add_argument(i4(x).v);
        },
        [](RemoteCallMessage& m) {
            m.set_kind(RemoteCallKind::Call);
            m.set_connection_id(0);
            m.set_method_name("reals");
            for (float x : {1.0f, -2.5f, std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()})
                m.add_argument(r4(x).v);
            // -0.0 equals 0.0 when compared as a number, so the comparison of bytes is what
            // catches a lost sign.
            for (double x : {1.0, -0.0, 1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()})
                m.add_argument(r8(x).v);
        },
        [](RemoteCallMessage& m) {
            m.set_kind(RemoteCallKind::Call);
            m.set_connection_id(0);
            m.set_class_name("CRipConfig");
            // The literal is split before "e" because a hex escape takes in every hex digit that
            // follows, and \x9Fe would be one escape.
            m.set_object_name("Gr\xC3\xBC\xC3\x9F" "e");
            m.set_method_name("\xC3\xA9");
            // Explicit lengths keep the embedded zeros, at which a plain literal would end. In
            // modified UTF-8 U+0000 takes two bytes and U+1F600 is written as two surrogates of
            // three bytes each. The last text holds the edges of the one-, two- and three-byte
            // forms.
            for (std::u16string_view t : {std::u16string_view(u""), std::u16string_view(u"\u00e9"),
                                          std::u16string_view(u"\0", 1), std::u16string_view(u"a\0b", 3),
                                          std::u16string_view(u"\U0001F600"), std::u16string_view(u"\u65e5\u672c\u8a9e"),
                                          std::u16string_view(u"\u007f\u0080\u07ff\u0800\uffff")})
                m.add_argument(wide(t).v);
        },
        [](RemoteCallMessage& m) {
            m.set_kind(RemoteCallKind::OneWay);
            m.set_method_name("onStateChange");
            m.add_argument(boolean(true).v);
            m.add_argument(boolean(false).v);
            m.add_argument(null_value().v);
            m.add_argument(string_array({"a", "b"}).v);
            m.add_argument(vector({}).v);
            // Nests a vector with an empty element, after the flat and the empty vector above.
            m.add_argument(vector({i4(1), vector({r8(2.0), Var()})}).v);
        },
        [](RemoteCallMessage& m) {
            m.set_kind(RemoteCallKind::Reply);
            m.set_connection_id(7);
            m.set_object_name("x");
            m.set_method_name("y");
            // Sets a result and an exception in one message, along with the reserved words, so
            // that their order in the frame is tested too.
            m.set_result(str("done").v);
            m.set_exception("RemoteException", "Object not bound: x\nMethod name: y\n");
            const int32_t words[] = {1, -1, 2, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
            for (int i = 0; i < 5; ++i)
                m.set_reserved(i, words[i]);
        },
        [](RemoteCallMessage& m) {
            m.set_kind(RemoteCallKind::Reply);
            m.set_connection_id(0);
            // An explicit null result is written as a null flag, unlike a result that was not set.
            // The read-back test depends on this difference.
            m.set_result(null_value().v);
        },
        [rip_config](RemoteCallMessage& m) {
            // The captured pointer holds no reference. The fixture's thing_ keeps the object alive
            // while the cases run.
            m.set_kind(RemoteCallKind::Call);
            m.set_connection_id(2);
            m.set_method_name("advise");
            m.add_argument(object(rip_config).v);
        },
    };
}

class WirePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/vq-wire-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        thing_ = ComPtr<IUnknown>(static_cast<IRemoteObject*>(new RemoteThing("CRipConfig")));
        // Packing the last case looks the object up by pointer to find its name, and fails if it
        // is not registered.
        objects_.add(kRipConfig, thing_.get());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Returns the status from std::system, which is 0 when the script ran and exited with 0. In
    // "read" mode that status is the script's whole verdict.
    int peer(const char* mode, const std::filesystem::path& file)
    {
        std::string command = VQ_PYTHON;
        command += " ";
        command += VQ_WIRE_PEER;
        command += " ";
        command += mode;
        command += " ";
        command += file.string();
        return std::system(command.c_str());
    }

    std::filesystem::path dir_;
    ComPtr<IUnknown> thing_;
    TableObjects objects_;
};

Bytes read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators pass whitespace bytes through, which formatted extraction would
    // skip. A file that cannot be opened gives an empty result.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WirePeer, OurPackEqualsThePeersBytes)
{
    ASSERT_EQ(peer("write", dir_ / "peer.bin"), 0);
    Bytes theirs = read_file(dir_ / "peer.bin");
    Bytes ours;
    for (auto& fill : peer_cases(thing_.get())) {
        RemoteCallMessage m;
        fill(m);
        ASSERT_EQ(m.pack({WireProfile::Gateway, &objects_}), S_OK);
        // frame() includes the four-byte length in front of the message, as the peer's file does;
        // bytes() holds the message without it.
        Bytes frame = m.frame();
        ours.insert(ours.end(), frame.begin(), frame.end());
    }
    // Stops on a size mismatch before the contents are compared.
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(ours, theirs);
}

TEST_F(WirePeer, PeerReadsOurFramesAsItsValues)
{
    std::ofstream out(dir_ / "ours.bin", std::ios::binary);
    for (auto& fill : peer_cases(thing_.get())) {
        RemoteCallMessage m;
        fill(m);
        ASSERT_EQ(m.pack({WireProfile::Gateway, &objects_}), S_OK);
        Bytes frame = m.frame();
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    // Closing flushes the stream. Without it the peer could find a truncated file.
    out.close();
    EXPECT_EQ(peer("read", dir_ / "ours.bin"), 0);
}

// Java's own data streams, the gateway's clients' side of the wire: its modified UTF-8 is
// the one the Python peer writes by hand.
TEST_F(WirePeer, JavaDataStreamsReadAndWriteOurBytes)
{
    // The shell returns non-zero if either tool is absent.
    if (std::system("command -v javac >/dev/null 2>&1 && command -v java >/dev/null 2>&1") != 0)
        VQ_PEER_MISSING("a JDK (javac and java)");
    // The class files go into the test's own directory, which is also the class path of the run
    // below.
    std::string compile = "javac -d " + dir_.string() + " " + VQ_JAVA_PEER + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(compile.c_str()), 0);
    Bytes ours;
    for (auto& fill : peer_cases(thing_.get())) {
        RemoteCallMessage m;
        fill(m);
        ASSERT_EQ(m.pack({WireProfile::Gateway, &objects_}), S_OK);
        Bytes frame = m.frame();
        ours.insert(ours.end(), frame.begin(), frame.end());
    }
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before java starts.
    std::ofstream(dir_ / "ours.bin", std::ios::binary).write(reinterpret_cast<const char*>(ours.data()),
                                                             static_cast<std::streamsize>(ours.size()));
    std::string run = "java -cp " + dir_.string() + " JavaWirePeer " + (dir_ / "ours.bin").string() + " " +
                      (dir_ / "java.bin").string();
    ASSERT_EQ(std::system(run.c_str()), 0);
    // The Java program reads our frames and writes them out again, so equal bytes cover both its
    // reader and its writer.
    EXPECT_EQ(read_file(dir_ / "java.bin"), ours);
}

TEST_F(WirePeer, WeReadThePeersFramesBackToTheSameBytes)
{
    ASSERT_EQ(peer("write", dir_ / "peer.bin"), 0);
    Bytes theirs = read_file(dir_ / "peer.bin");
    WireContext context{WireProfile::Gateway, &objects_};
    size_t pos = 0;
    int frames = 0;
    // Walks the joined frames: a four-byte length that does not count itself, then that many
    // bytes. A frame with length 20 moves pos by 24.
    while (pos + 4 <= theirs.size()) {
        DataReader length(theirs.data() + pos, 4);
        size_t n = static_cast<size_t>(length.read_i32());
        pos += 4;
        RemoteCallMessage m;
        m.set_raw_bytes(-1, theirs.data() + pos, n);
        // The message is packed again from what unpack recovered, so a field lost in reading shows
        // up as a difference in the bytes.
        ASSERT_EQ(m.unpack(context), S_OK) << "frame " << frames;
        ASSERT_EQ(m.pack(context), S_OK);
        Bytes again(m.bytes().begin(), m.bytes().end());
        // Index 6 is the seventh case, the reply with a null result. Its null flag is not written
        // the second time, which makes the message one byte shorter.
        if (frames == 6) {
            // A null result reads as empty, and an empty result is packed as none.
            EXPECT_EQ(m.result().vt, VT_EMPTY);
            EXPECT_EQ(again.size(), n - 1);
        } else {
            EXPECT_EQ(again, Bytes(theirs.begin() + pos, theirs.begin() + pos + n)) << "frame " << frames;
        }
        pos += n;
        ++frames;
    }
    // One frame for each entry of peer_cases. The count also catches a loop that ended early on a
    // short file.
    EXPECT_EQ(frames, 8);
}

}  // namespace
}  // namespace vq::platform::rpc

/*
 * Tests Device from its registry configuration to its write queue, using a back end that records
 * what reaches it. The fixture points the registry and the data root at a temporary directory and
 * registers two back ends, one that records and one that refuses to open. A test writes values
 * under the devices key, opens a Device by name and steers it through the shared Recorder: a
 * closed gate keeps writes pending, and the failure and busy counts choose the answers.
 * Device::result then tells how a write ended, and the Recorder what the back end saw.
 */
#include "platform/device.h"

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace vq::platform {
namespace {

// A back end that records what reaches it; writes wait on a gate so tests see them pend.
struct Recorder {
    std::mutex lock;
    std::vector<std::string> writes;
    // Starts open and stays open, so writes pass straight through unless a test resets it.
    Event gate{true, true};
    // With 0 no write fails, because the count it is compared with is at least 1 by then.
    uint32_t fail_write = 0;  // the n-th write (1-based) fails
    std::atomic<int> busy_left{0}, busy_answers{0};  // writes answered busy, and so far
    std::atomic<int> queued{0}, dropped{0};
    DeviceConfig seen;
};

// Holds only a reference to the fixture's Recorder, so a test can still read the results once the
// Device and its back end are gone.
class RecordingBackend : public DeviceBackend {
public:
    explicit RecordingBackend(Recorder& r) : r_(r) {}
    uint32_t control(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t* returned) override
    {
        if (code == 0x1)  // echo
        {
            size_t n = std::min(in.size(), out.size());
            std::memcpy(out.data(), in.data(), n);
            *returned = static_cast<uint32_t>(n);
            return ERROR_SUCCESS;
        }
        if (code == 0x2)  // never answered
            return ERROR_IO_PENDING;
        return ERROR_INVALID_FUNCTION;
    }
    void write_queued(uint32_t) override { ++r_.queued; }
    void write_dropped(uint32_t) override { ++r_.dropped; }
    bool busy(uint32_t error) const override { return error == BUSY; }
    uint32_t write(std::span<const uint8_t> data) override
    {
        // The wait comes before the lock is taken, so a write held at the gate does not keep a
        // test from reading the records.
        wait_for_single_object(r_.gate, INFINITE);
        // A busy answer returns before the data is recorded, so writes lists only what was taken
        // and fail_write does not count busy tries.
        if (r_.busy_left > 0) {
            --r_.busy_left;
            ++r_.busy_answers;
            return BUSY;
        }
        std::lock_guard g(r_.lock);
        r_.writes.emplace_back(data.begin(), data.end());
        // The size after the append is this write's number. With fail_write at 2 the second write
        // fails, yet its data stays in the list.
        return r_.writes.size() == r_.fail_write ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
    }

    static constexpr uint32_t BUSY = 0xE0020402;

private:
    Recorder& r_;
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", dir_.path().c_str(), 1);
        // Closed after the path has changed, so that the next registry call opens the store in
        // this test's directory.
        registry_close_store();
        register_device_backend("recorder", {[this](const DeviceConfig& c, std::string*) {
                                                 // Kept so that a test can compare the configuration
                                                 // Device::open put together with the registry values
                                                 // it set.
                                                 recorder_.seen = c;
                                                 return std::make_unique<RecordingBackend>(recorder_);
                                             },
                                             false});
        register_device_backend("refusing", {[](const DeviceConfig&, std::string* m) {
                                                 *m = "no such unit";
                                                 return std::unique_ptr<DeviceBackend>();
                                             },
                                             false});
    }
    void TearDown() override { registry_close_store(); }

    void set(const std::string& key, const std::string& name, const std::string& value)
    {
        RegKey k;
        ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        // The size counts the terminating null, as REG_SZ data does: "generic" is stored as 8
        // bytes.
        ASSERT_EQ(reg_set_value(k, name, REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1)),
                  ERROR_SUCCESS);
        reg_close_key(k);
    }
    std::string key(const std::string& device) { return std::string(DEVICES_KEY) + "\\" + device; }

    test::TempDir dir_;
    Recorder recorder_;
};

TEST_F(DeviceTest, ANameThatIsNotConfiguredDoesNotOpen)
{
    uint32_t error = 0;
    std::string message;
    EXPECT_EQ(Device::open("Birchmont0", &error, &message), nullptr);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(message, "device not configured: HKEY_LOCAL_MACHINE\\SOFTWARE\\Veltrane Quenbry\\Devices\\Birchmont0 "
                       "has no Backend value");

    set(key("Birchmont0"), "Model", "generic");  // a key without a back end is not enough
    EXPECT_EQ(Device::open("Birchmont0", &error, &message), nullptr);

    set(key("Birchmont0"), "Backend", "nosuch");
    EXPECT_EQ(Device::open("Birchmont0", &error, &message), nullptr);
    EXPECT_NE(message.find("back end \"nosuch\""), std::string::npos) << message;

    set(key("Birchmont0"), "Backend", "refusing");
    EXPECT_EQ(Device::open("Birchmont0", &error, &message), nullptr);
    EXPECT_EQ(message, "no such unit");
    // A name that carries a key path does not open either.
    EXPECT_EQ(Device::open("..\\Birchmont0", &error, &message), nullptr);
}

TEST_F(DeviceTest, TheDevicesKeyGivesEveryDeviceItsDefaults)
{
    set(DEVICES_KEY, "Backend", "recorder");
    set(DEVICES_KEY, "Model", "generic");
    set(key("pers1"), "model", "halyard/Quasar");
    set(key("pers1"), "FilmFolder", "\\films\\a");

    // pers0 has no key of its own, so its back end and model both come from the devices key.
    auto a = Device::open("pers0");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(recorder_.seen.model, "generic");
    EXPECT_EQ(recorder_.seen.film_folder, data_root() / "film");
    auto b = Device::open("pers1");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(recorder_.seen.name, "pers1");
    // The value was stored as "model" and still overrides the default "Model", so the case of a
    // value name does not matter.
    EXPECT_EQ(recorder_.seen.model, "halyard/Quasar");
    // The folder is taken as lying under the data root, although it is written with a leading
    // backslash: "\films\a" becomes films/a there.
    EXPECT_EQ(recorder_.seen.film_folder, data_root() / "films/a");
}

TEST_F(DeviceTest, AMultiStringValueGivesOneLineAPart)
{
    set(key("dev"), "Backend", "recorder");
    RegKey k;
    ASSERT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, key("dev"), KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    // Each \0 ends one string, and the null the compiler adds ends the list; sizeof passes them
    // all on. The configuration joins the two strings with a newline and leaves none at the end.
    const char faults[] = "media-out page=2\0busy count=1\0";
    ASSERT_EQ(reg_set_value(k, "Faults", REG_MULTI_SZ, faults, sizeof faults), ERROR_SUCCESS);
    reg_close_key(k);
    DeviceConfig c;
    ASSERT_TRUE(read_device_config("dev", &c, nullptr));
    EXPECT_EQ(c.faults, "media-out page=2\nbusy count=1");
}

TEST_F(DeviceTest, ControlsAnswerAtOnceOrAreHeldUntilCancelled)
{
    set(key("dev"), "Backend", "recorder");
    auto d = Device::open("dev");
    ASSERT_NE(d, nullptr);
    uint8_t in[3] = {1, 2, 3}, out[3] = {};
    uint32_t got = 0;
    EXPECT_EQ(d->control(1, in, 3, out, 3, &got), ERROR_SUCCESS);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(d->control(9, nullptr, 0, nullptr, 0, &got), ERROR_INVALID_FUNCTION);
    // Without a record to leave pending, a control that gets no answer comes back as a timeout.
    EXPECT_EQ(d->control(2, nullptr, 0, out, 1, &got), ERROR_SEM_TIMEOUT);

    DeviceOverlapped o;
    EXPECT_EQ(d->control(2, nullptr, 0, out, 1, &got, &o), ERROR_IO_PENDING);
    EXPECT_EQ(wait_for_single_object(o.event, 0), WAIT_TIMEOUT);
    // Asking without waiting reports the request as unfinished and leaves it pending; only the
    // cancel below ends it, which lets the waiting call return.
    EXPECT_EQ(d->result(o, &got, false), ERROR_IO_INCOMPLETE);
    d->cancel();
    EXPECT_EQ(d->result(o, &got, true), ERROR_OPERATION_ABORTED);
}

TEST_F(DeviceTest, WritesPendCompleteInOrderAndCanBeCancelled)
{
    set(key("dev"), "Backend", "recorder");
    auto d = Device::open("dev");
    ASSERT_NE(d, nullptr);
    // Closed before the first write, so that none of the four can finish while the pending state
    // is checked.
    recorder_.gate.reset();
    recorder_.fail_write = 2;
    const std::string data[4] = {"one", "two", "three", "four"};
    DeviceOverlapped o[4];
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d->write(data[i].data(), static_cast<uint32_t>(data[i].size()), o[i]), ERROR_IO_PENDING);
    // Read with no wait, so the back end must have been told of a write by the time the call that
    // queued it returns.
    EXPECT_EQ(recorder_.queued, 4);
    EXPECT_EQ(d->write("x", 1, o[0]), ERROR_INVALID_PARAMETER) << "a record still pending";
    uint32_t bytes = 0;
    EXPECT_EQ(d->result(o[0], &bytes, false), ERROR_IO_INCOMPLETE);
    recorder_.gate.set();
    EXPECT_EQ(d->result(o[0], &bytes, true), ERROR_SUCCESS);
    EXPECT_EQ(bytes, 3u);
    // The failure belongs to the second record alone: the writes behind it still run, and all four
    // reach the back end in order.
    EXPECT_EQ(d->result(o[1], &bytes, true), ERROR_GEN_FAILURE);
    EXPECT_EQ(d->result(o[3], &bytes, true), ERROR_SUCCESS);
    EXPECT_EQ(recorder_.writes, std::vector<std::string>(data, data + 4));

    recorder_.gate.reset();
    DeviceOverlapped p[3];
    for (auto& r : p)
        EXPECT_EQ(d->write("abc", 3, r), ERROR_IO_PENDING);
    // The first may already be in the back end's hands; the rest are dropped.
    d->cancel();
    // Opened only after the cancel, so a write still queued cannot slip through first. Of the
    // three, one may be in the back end already, which leaves two or three dropped.
    recorder_.gate.set();
    EXPECT_EQ(d->result(p[2], &bytes, true), ERROR_OPERATION_ABORTED);
    EXPECT_GE(recorder_.dropped, 2);
    d->result(p[0], &bytes, true);  // the records outlive every write on them
}

// A write the device answers busy is tried again before the writes queued behind it, for
// as long as its record asks: taken in its place, given up when the time is up, or ended by
// a cancel; a record that asks for nothing gets the busy answer at once.
TEST_F(DeviceTest, ABusyWriteIsTriedAgainInItsPlaceUntilTakenTimedOutOrCancelled)
{
    set(key("dev"), "Backend", "recorder");
    auto d = Device::open("dev");
    ASSERT_NE(d, nullptr);
    uint32_t bytes = 0;

    recorder_.busy_left = 3;
    DeviceOverlapped o[2];
    for (auto& r : o)
        r.busy_retry_ms = 60000;
    EXPECT_EQ(d->write("one", 3, o[0]), ERROR_IO_PENDING);
    EXPECT_EQ(d->write("two", 3, o[1]), ERROR_IO_PENDING);
    // Waits for the second write and then asks about the first without waiting: it must be
    // finished already, although it was answered busy three times, because the second may not
    // overtake it.
    EXPECT_EQ(d->result(o[1], &bytes, true), ERROR_SUCCESS);
    EXPECT_EQ(d->result(o[0], &bytes, false), ERROR_SUCCESS);
    EXPECT_EQ(recorder_.busy_answers, 3);
    EXPECT_EQ(recorder_.writes, (std::vector<std::string>{"one", "two"}));

    // Far more busy answers than the rest of the test can use up, so no later write is taken.
    recorder_.busy_left = 1000000;
    DeviceOverlapped once, shortly, long_wait;
    EXPECT_EQ(d->write("x", 1, once), ERROR_IO_PENDING);
    EXPECT_EQ(d->result(once, &bytes, true), RecordingBackend::BUSY);
    shortly.busy_retry_ms = 200;
    EXPECT_EQ(d->write("x", 1, shortly), ERROR_IO_PENDING);
    EXPECT_EQ(d->result(shortly, &bytes, true), RecordingBackend::BUSY);

    long_wait.busy_retry_ms = 600000;
    const int before = recorder_.busy_answers;
    EXPECT_EQ(d->write("x", 1, long_wait), ERROR_IO_PENDING);
    // One more answer could be just the first try; two show that the write is being retried, so
    // the cancel strikes between tries or during one.
    ASSERT_TRUE(test::wait_until([&] { return recorder_.busy_answers > before + 1; }, std::chrono::seconds(30)));
    d->cancel();
    EXPECT_EQ(d->result(long_wait, &bytes, true), ERROR_OPERATION_ABORTED);
    // Only the cancelled write counts as dropped; the two that ended with the busy answer do not.
    EXPECT_EQ(recorder_.dropped, 1);
    EXPECT_EQ(recorder_.writes.size(), 2u);
}

TEST_F(DeviceTest, ClosingWithWritesQueuedDropsThem)
{
    set(key("dev"), "Backend", "recorder");
    auto d = Device::open("dev");
    ASSERT_NE(d, nullptr);
    recorder_.gate.reset();
    DeviceOverlapped o[3];
    for (auto& r : o)
        d->write("abc", 3, r);
    // The gate opens once the close has ended the last write: it cannot have been written.
    std::thread opener([&] {
        // Runs on its own thread because the close below may have to wait for a write held at the
        // gate. The time limit opens the gate even if the last record is never ended, so the test
        // fails instead of hanging.
        wait_for_single_object(o[2].event, 20000);
        recorder_.gate.set();
    });
    d.reset();
    opener.join();
    // o[0] may have reached the device before the close; the rest were dropped.
    EXPECT_TRUE(o[2].event.is_set());
    EXPECT_GE(recorder_.dropped.load(), 2);
    // The lock guards the list against a back end thread, as in RecordingBackend::write. At most
    // the first write can be in it.
    std::lock_guard g(recorder_.lock);
    EXPECT_LE(recorder_.writes.size(), 1u);
}

}  // namespace
}  // namespace vq::platform

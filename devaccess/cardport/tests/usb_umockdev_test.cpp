// The libusb back end run for real down to the usbfs ioctls: a umockdev testbed holds a USB
// device node with the interface's descriptors, whose ioctl handler hands every URB to the
// simulated interface (reached as BirchmontUSB1). BirchmontUSB0 is the same interface
// through libusb: one page and one download give what they give on the simulation itself.
// Runs under umockdev-wrapper.
#include "cardport_test_support.h"
#include "devaccess/cardport/usb_download.h"
#include "devaccess/cardport/usb_transport.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <list>
#include <mutex>

namespace vq::cardport::test {
namespace {

namespace p = vq::platform;

// The interface's descriptors: device 0x1826/0x0002, one configuration, interface 0 with
// the pipes 0x01, 0x81 (debug), 0x04 (commands), 0x82 (responses), 0x06 (raster).
constexpr const char* kDevice =
    "P: /devices/pci0000:00/0000:00:14.0/usb1/1-4\n"
    "N: bus/usb/001/002\n"
    "E: SUBSYSTEM=usb\n"
    "E: DEVNAME=/dev/bus/usb/001/002\n"
    "E: DEVTYPE=usb_device\n"
    "E: BUSNUM=001\n"
    "E: DEVNUM=002\n"
    "A: busnum=1\\n\n"
    "A: devnum=2\\n\n"
    "A: bConfigurationValue=1\\n\n"
    "A: speed=480\\n\n"
    "H: descriptors=12010002ff000040261802000100000000010902350001010080320904000005ff000000"
    "0705010200020007058102000200070504020002000705820200020007050602000200\n";

// Hands each URB to the simulated interface; one that times out there stays in flight
// until libusb discards it.
class Bridge {
public:
    // Set by the fixture before the ioctl handler is attached, because submit uses it without a
    // null check.
    std::unique_ptr<p::UsbDevice> sim;

    // Answers one ioctl of libusb. TRUE means that it was completed here, with a result or an
    // errno; FALSE leaves it unhandled. A submitted URB goes to done_ or flying_, a discard moves
    // it from flying_ to discarded_, and a reap hands it back and drops its reference.
    gboolean handle(UMockdevIoctlClient* client)
    {
        // Held for the whole call, the simulated transfer included, since every ioctl works on the
        // same three lists.
        std::lock_guard guard(lock_);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        switch (umockdev_ioctl_client_get_request(client)) {
        case USBDEVFS_GET_CAPABILITIES: {
            // The argument holds a pointer of the client, so it is resolved at offset 0 to reach
            // the 32-bit word behind it.
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            *reinterpret_cast<guint32*>(caps->data) = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                      USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            umockdev_ioctl_data_unref(caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        // None of these alters anything the bridge keeps, so success is all that libusb needs to
        // go on opening, claiming and releasing.
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESET:
        case USBDEVFS_RESETEP:
        case USBDEVFS_DISCONNECT_CLAIM:
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_IOCTL:
            umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver to detach
            return TRUE;
        case USBDEVFS_SUBMITURB: submit(arg); break;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            // Cancelled URBs are handed back ahead of finished ones. The reference also tells, by
            // its address, which list was used, so that only a discarded URB gets the status
            // -ENOENT, by which libusb knows a cancelled transfer.
            std::list<UMockdevIoctlData*>& from = discarded_.empty() ? done_ : discarded_;
            if (from.empty()) {
                // Nothing is ready. Both reap requests get EAGAIN, the blocking one too, because
                // waiting here would keep the lock and shut out the submit or discard that could
                // end the wait.
                umockdev_ioctl_client_complete(client, -1, EAGAIN);
                return TRUE;
            }
            UMockdevIoctlData* urb = from.front();
            from.pop_front();
            if (&from == &discarded_)
                reinterpret_cast<usbdevfs_urb*>(urb->data)->status = -ENOENT;
            UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
            // libusb finds its transfer by the URB's address, so it must get back the very pointer
            // it submitted.
            umockdev_ioctl_data_set_ptr(pointer, 0, urb);
            umockdev_ioctl_data_unref(pointer);
            // Gives up the reference that submit took when it resolved the URB.
            umockdev_ioctl_data_unref(urb);
            break;
        }
        case USBDEVFS_DISCARDURB: {
            // The argument is the client's own URB address, which is compared with the address
            // each waiting URB was resolved from.
            const auto address = reinterpret_cast<gulong>(*reinterpret_cast<void**>(arg->data));
            auto it = std::find_if(flying_.begin(), flying_.end(),
                                   [&](UMockdevIoctlData* d) { return d->client_addr == address; });
            if (it == flying_.end()) {
                // A URB that has already finished is no longer in flying_. EINVAL says so, and the
                // URB is then reaped from done_ with its real result.
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return TRUE;
            }
            discarded_.push_back(*it);
            flying_.erase(it);
            break;
        }
        default: return FALSE;
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }

    // URBs that were never reaped still hold a reference each, whichever list they ended in.
    ~Bridge()
    {
        for (auto* list : {&done_, &flying_, &discarded_})
            for (UMockdevIoctlData* d : *list)
                umockdev_ioctl_data_unref(d);
    }

private:
    // Runs the transfer on the simulated interface at once, inside the submit ioctl, and files the
    // URB by its outcome. The ioctl itself succeeds in every case; a stall or a lost device shows
    // only in the status of the reaped URB.
    void submit(UMockdevIoctlData* arg)
    {
        UMockdevIoctlData* urb_data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        auto* urb = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
        UMockdevIoctlData* buffer =
            umockdev_ioctl_data_resolve(urb_data, G_STRUCT_OFFSET(usbdevfs_urb, buffer), urb->buffer_length, nullptr);
        auto* bytes = reinterpret_cast<uint8_t*>(buffer->data);
        uint32_t moved = 0;
        p::UsbStatus status;
        size_t offset = 0;
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            // A control URB starts with the 8-byte setup packet, whose words are little-endian: 00
            // E6 in bytes 2 and 3 gives the value 0xE600. The data stage follows at byte 8.
            const p::UsbSetup setup{bytes[0], bytes[1], static_cast<uint16_t>(bytes[2] | bytes[3] << 8),
                                    static_cast<uint16_t>(bytes[4] | bytes[5] << 8)};
            const size_t length = static_cast<size_t>(bytes[6] | bytes[7] << 8);
            offset = 8;
            status = sim->transfer_default_pipe(setup, std::span<uint8_t>(bytes + 8, length), 0, &moved);
        } else {
            status = sim->transfer(urb->endpoint, std::span<uint8_t>(bytes, static_cast<size_t>(urb->buffer_length)),
                                   0, &moved);
        }
        // The client's buffer is in this address space: what comes in goes there at once.
        if (status == p::UsbStatus::Success && (urb->endpoint & 0x80 || urb->type == USBDEVFS_URB_TYPE_CONTROL))
            std::memcpy(static_cast<uint8_t*>(urb->buffer) + offset, bytes + offset, moved);
        // Only the buffer is released. The URB keeps its reference, because one of the lists takes
        // it on either path below.
        umockdev_ioctl_data_unref(buffer);
        // Nothing moves this URB to done_ later: it leaves flying_ only when libusb discards it or
        // the bridge is destroyed.
        if (status == p::UsbStatus::Timeout) {
            flying_.push_back(urb_data);
            return;
        }
        // For a control transfer this counts the data stage alone, without the 8 setup bytes, as
        // usbfs does.
        urb->actual_length = static_cast<int>(moved);
        urb->status = status == p::UsbStatus::Success    ? 0
                      : status == p::UsbStatus::Stall    ? -EPIPE
                      : status == p::UsbStatus::NoDevice ? -ENODEV
                                                         : -EIO;
        done_.push_back(urb_data);
    }

    std::mutex lock_;
    // An unreaped URB is in exactly one of these lists, and the list owns one reference to it.
    std::list<UMockdevIoctlData*> done_, flying_, discarded_;
};

gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer bridge)
{
    return static_cast<Bridge*>(bridge)->handle(client);
}

// Puts two names on one simulated interface: BirchmontUSB1 reaches it directly, BirchmontUSB0
// through libusb, the mocked device node and the bridge. Tests drive the second and look at the
// result through the first.
class UsbUnderUmockdev : public CardportFixture {
protected:
    void SetUp() override
    {
        CardportFixture::SetUp();
        const char* preload = std::getenv("LD_PRELOAD");
        // Without the preload library the ioctls would go to the host's real device nodes and not
        // to the testbed.
        ASSERT_TRUE(preload && std::strstr(preload, "umockdev-preload")) << "run under umockdev-wrapper";
        testbed_ = umockdev_testbed_new();
        handler_ = umockdev_ioctl_base_new();
        g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(on_ioctl), &bridge_);
        set_device("BirchmontUSB1", "Backend", "sim");
        set_device("BirchmontUSB0", "Backend", "usb");
        ASSERT_NO_FATAL_FAILURE(open_simulation());
        // The simulation is open and the handler attached before the device is added, so the node
        // never appears without something to answer its ioctls.
        ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed_, "/dev/bus/usb/001/002", handler_, nullptr));
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, kDevice, &error)) << (error ? error->message : "");
    }
    void TearDown() override
    {
        // Comes first, while the handler and the simulation can still answer. The testbed is
        // tested for null because SetUp may have stopped at the preload check.
        UnloadDll32();
        if (testbed_)
            umockdev_testbed_detach_ioctl(testbed_, "/dev/bus/usb/001/002", nullptr);
        bridge_.sim.reset();
        g_clear_object(&handler_);
        g_clear_object(&testbed_);
        CardportFixture::TearDown();
    }

    // The simulated interface behind the device node, as its profile now says.
    void open_simulation()
    {
        // All ids of the match table are accepted, since a test may change the model, and with it
        // the product id, before it opens the interface again.
        std::vector<p::UsbIds> all;
        for (const UsbModel& m : usb_match_table())
            all.push_back({m.vendor, m.product});
        std::string why;
        devsim::register_simulated_usb();
        // Releases the earlier handle before the open; the assignment alone would open the second
        // while the first was still held.
        bridge_.sim.reset();
        bridge_.sim = p::UsbDevice::open("BirchmontUSB1", all, &why);
        ASSERT_TRUE(bridge_.sim) << why;
    }

    UMockdevTestbed* testbed_ = nullptr;
    UMockdevIoctlBase* handler_ = nullptr;
    Bridge bridge_;
};

TEST_F(UsbUnderUmockdev, APageThroughLibusbIsFilmedAsSent)
{
    Ring ring(256, 40, 256, 8, 4);
    auto pp = params_for(ring, 0, 0, 0, 0);
    BoardEntry board = usb_board(0);
    ASSERT_EQ(NX5Open(&ring.ctx, &board), 0) << "through libusb";
    EXPECT_EQ(usb_transfer_mode(), 2);
    const uint8_t start[] = {0xF0, 0};
    ASSERT_EQ(SendNX5Command(3, frame2(0x81, 256, 40).data()), 2);
    ASSERT_EQ(SendNX5Command(5, start), 2);
    ASSERT_EQ(DriverStartPage(&ring.ctx, &pp), 0);
    // The card is looked up under the direct name, the one whose profile has the simulated back
    // end.
    auto card = devsim::card_for_unit("BirchmontUSB1");
    ASSERT_EQ(pump(ring, ring.page.size(), card), 0);
    const uint8_t end[] = {0xF1, 0};
    EXPECT_EQ(SendNX5Command(5, end), 2);
    EXPECT_EQ(NX5Close(&ring.ctx), 0);
    const auto result = card->last_page();
    ASSERT_TRUE(result.ok) << result.status;
    devsim::test::TiffPage tiff;
    ASSERT_TRUE(devsim::test::read_tiff(result.film, &tiff));
    // Transfer mode 2 reorders the bytes of each word on the way out, so equal rows also show that
    // the order was restored at the far end.
    EXPECT_EQ(tiff.rows, ring.page);
}

TEST_F(UsbUnderUmockdev, ADownloadThroughLibusbLeavesTheFileInMemory)
{
    // SetUp has already opened the interface with the default model, so it is opened again for the
    // new one to count.
    set_device("BirchmontUSB1", "Model", "usb/FX2");
    ASSERT_NO_FATAL_FAILURE(open_simulation());
    // The 8-byte header is 0xC2 followed by little-endian ids: 26 18 is vendor 0x1826, 02 00
    // product 0x0002, 01 00 device 0x0001.
    std::vector<uint8_t> file = {0xC2, 0x26, 0x18, 0x02, 0x00, 0x01, 0x00, 0x00};
    std::vector<uint8_t> data(0x200);
    // 13 is odd, so any 256 neighbouring bytes all differ, and a 64-byte chunk written to the
    // wrong place would show.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    // The firmware's reset vector at 0 (a jump to 0x1F00) replaces the loader's.
    file.insert(file.end(), {0x00, 0x03, 0x00, 0x00, 0x02, 0x1F, 0x00});
    // Segment headers are big-endian, unlike the ids: 02 00 is a length of 0x200 and 1F 00 the
    // address 0x1F00.
    file.insert(file.end(), {0x02, 0x00, 0x1F, 0x00});
    file.insert(file.end(), data.begin(), data.end());
    // The length 0x8001 marks the END segment. The parser stops after its four header bytes, so
    // the last byte is not read as data.
    file.insert(file.end(), {0x80, 0x01, 0xE6, 0x00, 0x00});
    const auto path = dir_ / "firmware.bix";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    // The descriptors say 0x1826/0x0002: this interface takes the FX2's register.
    char message[512] = {};
    // The leading colons pick the exported function, which takes an index, over the one in the
    // namespace that takes a device.
    EXPECT_EQ(::DownloadFirmware(0, path.c_str(), 1, message, sizeof message), 1) << message;
    const auto state = devsim::usb_controller_state("BirchmontUSB1");
    EXPECT_TRUE(state.installed);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), state.memory.begin() + 0x1F00));
}

}  // namespace
}  // namespace vq::cardport::test

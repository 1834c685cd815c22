// mutexholder: takes "DorvanePrintMutex" and writes one page to a recorder as the SCSI
// output plug-ins do, then holds the mutex until its standard input ends.
//   mutexholder DEVICE
// A test driver for the recorder tools, not part of what the system ships.
#include "devaccess/cdbport/scsi_records.h"
#include "platform/named_mutex.h"
#include "tools/devif/backends.h"
#include "tools/devif/recorder_port.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    using namespace vq;
    if (argc != 2) {
        std::fprintf(stderr, "usage: mutexholder DEVICE\n");
        return 2;
    }
    devif::register_backends();
    auto mutex = platform::NamedMutex::create("DorvanePrintMutex");
    if (!mutex || (mutex->wait(platform::INFINITE) & ~platform::WAIT_ABANDONED) != 0) {
        std::fprintf(stderr, "mutexholder: cannot take the mutex\n");
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    devif::RecorderPort recorder = devif::RecorderPort::open(argv[1]);
    bool ok = recorder.mode_select(devif::mode_parameter_list(cdbport::linework_page(480, 480, 16, 1024))) == 0;
    const uint8_t block[devif::RASTER_BLOCK] = {};
    for (int i = 0; i < 4 && ok; ++i)
        ok = recorder.write_block(block, 6000, 10);
    std::printf(ok ? "written\n" : "failed\n");
    std::fflush(stdout);
    for (int c; (c = std::getchar()) != EOF;) {
    }
    mutex->release();
    return ok ? 0 : 1;
}

// The entry the kestrel plug-in looks up when it loads its dialogs.
#include "plugins/devices/kestrel/ui/calibration_dialog.h"

extern "C" __attribute__((visibility("default"))) int KestrelShowTestDialog(int kind, vq::kestrel::TestValues* values)
{
    return vq::kestrel::ShowTestDialog(kind, values);
}

#include "shell/remote/input_interfaces.h"

using namespace vq::platform;
using namespace vq::shell;

// The job-input interfaces are called by slot, never by name: their tables name them
// and their bases for the remoting layer and carry no methods.
#define VQ_INPUT_INTERFACE_INFO(I, base)                                                                      \
    template <>                                                                                                \
    const InterfaceInfo& vq::platform::interface_info<I>()                                                     \
    {                                                                                                          \
        static const InterfaceInfo info{I::iid, #I, base, false, {}};                                          \
        return info;                                                                                           \
    }

VQ_INPUT_INTERFACE_INFO(IInputStreamHandler, nullptr)
VQ_INPUT_INTERFACE_INFO(IInputStreamChannel, nullptr)
VQ_INPUT_INTERFACE_INFO(IInputStreamCollection, nullptr)
VQ_INPUT_INTERFACE_INFO(IInputStreamSite, nullptr)
VQ_INPUT_INTERFACE_INFO(IRipInputSession, nullptr)
VQ_INPUT_INTERFACE_INFO(IJobDataSource, nullptr)
VQ_INPUT_INTERFACE_INFO(IJobResponseSink, nullptr)
VQ_INPUT_INTERFACE_INFO(IMembufferManager, nullptr)
VQ_INPUT_INTERFACE_INFO(IMembuffer, nullptr)
VQ_INPUT_INTERFACE_INFO(IInputStream, nullptr)
VQ_INPUT_INTERFACE_INFO(IInputStream2, &interface_info<IInputStream>())
VQ_INPUT_INTERFACE_INFO(IStreamTemplate, nullptr)

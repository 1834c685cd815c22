// An in-process COM server module for the activation tests: its one class answers
// ISample, and says it came from here.
#include "platform/com/classes.h"
#include "platform/tests/com_test_server.h"

namespace {

using namespace vq::platform;

class Sample final : public ObjectBase<Sample, test::ISample> {
public:
    int32_t where() override { return test::kFromModule; }
};

class Factory final : public ObjectBase<Factory, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override
    {
        // A null object pointer is refused before anything is written through it. The result is
        // cleared next, so the refusal of an outer object leaves the caller with null.
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // The temporary from make_com ends with this statement, so a Sample outlives it only
        // through the reference that a successful QueryInterface hands the caller.
        return make_com<Sample>()->QueryInterface(iid, object);
    }
    HRESULT LockServer(int32_t) override { return S_OK; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                            void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid != test::kModuleClass)
        return CLASS_E_CLASSNOTAVAILABLE;
    // What goes out here is the factory, so iid names one of its interfaces; the iid for a Sample
    // comes later, in CreateInstance.
    return make_com<Factory>()->QueryInterface(iid, object);
}

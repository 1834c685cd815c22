// A call by name through IDispatch beside the same call made directly through the
// interface's vtable: what a client pays for late binding.
#include "platform/com.h"

#include <benchmark/benchmark.h>

using namespace vq::platform;

// Outside an anonymous namespace and with no final implementation, so that the compiler
// cannot know every override and the direct call stays a virtual one.
class IAdder : public IDispatch {
public:
    static constexpr IID iid = {0x6A3C0101, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 2}};
    using Base = IDispatch;
    virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
};

template <>
const InterfaceInfo& vq::platform::interface_info<IAdder>()
{
    static const InterfaceInfo info{
        IAdder::iid, "IAdder", nullptr, true,
        {method<&IAdder::Add>("Add", 1, 7, {in(VT_I4), in(VT_I4), retval(VT_I4)})}};
    return info;
}

namespace {

const TypeLibrary kLib{{0x6A3C0100, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 2}}, "AdderLib", 1, 0,
                       {&interface_info<IAdder>()}};
const TypeLibraryRegistration kRegistration(kLib);

class Adder : public ObjectBase<Adder, DispatchImpl<IAdder, kLib>> {
public:
    HRESULT Add(int32_t a, int32_t b, int32_t* sum) override
    {
        *sum = a + b;
        return S_OK;
    }
};

void BM_DirectCall(benchmark::State& state)
{
    ComPtr<Adder> adder = make_com<Adder>();
    IAdder* face = adder.get();
    int32_t a = 1, sum = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(face);  // where it points is not known at the call
        face->Add(a, 2, &sum);
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DirectCall);

// The member's DISPID looked up once, as a client that caches it does.
void BM_InvokeByDispid(benchmark::State& state)
{
    ComPtr<Adder> adder = make_com<Adder>();
    IDispatch* face = adder.get();
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    VARIANT result;
    VariantInit(&result);
    for (auto _ : state) {
        args[1].vt = VT_I4;
        args[1].lVal = 1;
        args[0].vt = VT_I4;
        args[0].lVal = 2;
        DISPPARAMS params{args, nullptr, 2, 0};
        face->Invoke(1, IID_IUnknown, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result.lVal);
    }
}
BENCHMARK(BM_InvokeByDispid);

// The name looked up on every call, as a script does.
void BM_InvokeByName(benchmark::State& state)
{
    ComPtr<Adder> adder = make_com<Adder>();
    IDispatch* face = adder.get();
    OLECHAR* names[] = {const_cast<OLECHAR*>(u"add")};
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    VARIANT result;
    VariantInit(&result);
    for (auto _ : state) {
        DISPID id = 0;
        face->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id);
        args[1].vt = VT_I4;
        args[1].lVal = 1;
        args[0].vt = VT_I4;
        args[0].lVal = 2;
        DISPPARAMS params{args, nullptr, 2, 0};
        face->Invoke(id, IID_IUnknown, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
        benchmark::DoNotOptimize(result.lVal);
    }
}
BENCHMARK(BM_InvokeByName);

}  // namespace

BENCHMARK_MAIN();

// comcall: the outside client of the cross-process tests.
//   comcall call PROGID|CLSID METHOD [i:N|s:TEXT|b:0/1 ...]
// creates the class in its local server, calls the method by name and prints the result;
// a failure prints its HRESULT and text and exits with status 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"

using namespace vq::platform;

namespace {

// Turns one TYPE:VALUE word into a VARIANT. The output is initialised before any check, so a
// refused word leaves it empty and not undefined.
bool parse_argument(const std::string& text, VARIANT* out)
{
    VariantInit(out);
    if (text.size() < 2 || text[1] != ':')
        return false;
    std::string value = text.substr(2);
    switch (text[0]) {
    case 'i': {
        char* end = nullptr;
        // Base 0 lets the prefix choose: i:16, i:0x10 and i:020 are all sixteen.
        long n = std::strtol(value.c_str(), &end, 0);
        // The empty test is needed because strtol then stops on the terminator, just as it does
        // after a good number. *end catches trailing text, as in 12x.
        if (value.empty() || *end)
            return false;
        out->vt = VT_I4;
        out->lVal = static_cast<int32_t>(n);
        return true;
    }
    case 's':
        out->vt = VT_BSTR;
        // The string is allocated here and freed by the VariantClear loop that follows Invoke in
        // call.
        out->bstrVal = bstr_from_ansi(value);
        return true;
    case 'b':
        if (value != "0" && value != "1")
            return false;
        out->vt = VT_BOOL;
        out->boolVal = value == "1" ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    default:
        return false;
    }
}

int fail(HRESULT hr)
{
    std::string text = hresult_text(hr);
    // A description left in the error info says more than the general text for the code, so it is
    // preferred when it is not empty.
    if (auto info = take_error_info(); info && !info->description.empty())
        text = info->description;
    std::printf("0x%08X %s\n", static_cast<unsigned>(hr), text.c_str());
    return 1;
}

int call(const std::string& name, const std::string& member, const std::vector<std::string>& texts)
{
    std::vector<VARIANT> args(texts.size());
    // Invoke takes the arguments last first.
    for (size_t i = 0; i < texts.size(); ++i) {
        // With three words, the first goes to args[2] and the last to args[0].
        if (!parse_argument(texts[i], &args[texts.size() - 1 - i])) {
            std::fprintf(stderr, "comcall: bad argument \"%s\" (i:N, s:TEXT or b:0/1)\n", texts[i].c_str());
            return 2;
        }
    }
    CLSID clsid;
    HRESULT hr = clsid_from_string(name, &clsid);
    if (failed(hr))
        return fail(hr);
    ComPtr<IDispatch> object;
    hr = co_create_instance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, object.put_void());
    if (failed(hr))
        return fail(hr);
    std::u16string wide = ansi_to_wide(member);
    OLECHAR* names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    hr = object->GetIDsOfNames(IID{}, names, 1, 0, &id);
    if (failed(hr))
        return fail(hr);
    DISPPARAMS params{args.data(), nullptr, static_cast<uint32_t>(args.size()), 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    hr = object->Invoke(id, IID{}, 0, DISPATCH_METHOD, &params, &result, &exception, nullptr);
    // Done before hr is looked at, so the argument strings are freed on failure as well.
    for (auto& a : args)
        VariantClear(&a);
    // DISP_E_EXCEPTION only says that the method failed; the method's own code is in scode. Its
    // description moves into the error info, where fail picks it up, and must be copied before
    // clear_excepinfo releases the string.
    if (hr == DISP_E_EXCEPTION) {
        hr = exception.scode;
        if (exception.bstrDescription)
            set_error_info(ErrorInfo{"", wide_to_ansi(bstr_view(exception.bstrDescription))});
    }
    clear_excepinfo(&exception);
    if (failed(hr))
        return fail(hr);
    VARIANT text;
    VariantInit(&text);
    // A method without a result prints a blank line. Other values are converted to text, and one
    // that cannot be is named by its type number.
    if (result.vt == VT_EMPTY)
        std::printf("\n");
    else if (succeeded(VariantChangeType(&text, &result, 0, VT_BSTR)))
        std::printf("%s\n", wide_to_ansi(bstr_view(text.bstrVal)).c_str());
    else
        std::printf("(a value of type %u)\n", result.vt);
    VariantClear(&text);
    VariantClear(&result);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || std::string(argv[1]) != "call") {
        std::fprintf(stderr, "usage: comcall call PROGID|CLSID METHOD [i:N|s:TEXT|b:0/1 ...]\n");
        return 2;
    }
    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    rpc::co_initialize_security(0, 0);
    // The object lives inside call, so its reference is released before rpc is shut down.
    int status = call(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    rpc::shutdown();
    return status;
}

/*
 * Adds a COM class to a component category, or takes it out again, through the system's component
 * categories manager. RegisterEx and UnRegisterEx share two helpers, one that narrows the category
 * string for the CLSID conversion and one that fills the CATEGORYINFO record, and both create a
 * manager of their own for the length of the call. The object itself holds a separate ICatRegister
 * reference from construction to destruction.
 */
#include "shell/base/co_category.h"

#include <string>

#include "platform/com/activation.h"
#include "platform/com/unknown.h"
#include "shell/base/debug_printf.h"

namespace vq::shell {

using namespace vq::platform;

namespace {

// The category strings are ASCII; anything else is kept out so that the conversion fails.
std::string narrow(const OLECHAR* text)
{
    std::string out;
    // A null text gives an empty string. A character from 0x80 up is replaced, not dropped:
    // dropping it could turn a bad string into a valid one.
    for (; text && *text; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

CATEGORYINFO category_info(const CATID& catid, const OLECHAR* description)
{
    // The record starts zero-filled, which supplies the terminator wherever the loop stops: a
    // 200-character description leaves 127 characters and a zero in the last element, a null one
    // leaves an empty text.
    CATEGORYINFO info{catid, 0, {}};
    // The record holds 127 characters and its terminator; a longer description is cut.
    constexpr size_t room = sizeof info.szDescription / sizeof info.szDescription[0] - 1;
    for (size_t i = 0; description && description[i] && i < room; ++i)
        info.szDescription[i] = description[i];
    return info;
}

}  // namespace

CCoCategory::CCoCategory()
{
    ComPtr<IUnknown> unknown;
    if (co_create_instance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IUnknown::iid, unknown.put_void()) < 0)
        return;
    // QueryInterface adds a reference of its own, so m_pCatRegister outlives the local ComPtr; the
    // destructor gives that reference back.
    if (ole_run(unknown.get()) >= 0)
        unknown->QueryInterface(ICatRegister::iid, reinterpret_cast<void**>(&m_pCatRegister));
}

CCoCategory::~CCoCategory()
{
    if (m_pCatRegister)
        m_pCatRegister->Release();
}

HRESULT CCoCategory::RegisterEx(const OLECHAR* catid, const OLECHAR* description, const CLSID& clsid)
{
    const std::string text = narrow(catid);
    CATID category{};
    const HRESULT converted = clsid_from_string(text, &category);
    if (converted >= 0)
        DebugPrintf("CCoCategory::RegisterEx: CLSIDFromString succeeded [%s].\n", text.c_str());
    else
        DebugPrintf("CCoCategory::RegisterEx: CLSIDFromString failed [0x%x].\n", static_cast<unsigned>(converted));
    CATEGORYINFO info = category_info(category, description);

    ComPtr<ICatRegister> manager;
    HRESULT hr = co_create_instance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, ICatRegister::iid,
                                    manager.put_void());
    if (hr < 0) {
        DebugPrintf("CCoCategory::RegisterEx: CoCreateInstance failed [0x%x].\n", static_cast<unsigned>(hr));
        return hr;
    }
    DebugPrintf("CCoCategory::RegisterEx: CoCreateInstance succeeded [%s].\n", "CLSID_StdComponentCategoriesMgr");
    hr = manager->RegisterCategories(1, &info);
    DebugPrintf("CCoCategory::RegisterEx: RegisterCategories [0x%x].\n", static_cast<unsigned>(hr));
    hr = manager->RegisterClassImplCategories(clsid, 1, &category);
    DebugPrintf("CCoCategory::RegisterEx: RegisterClassImplCategories [0x%x].\n", static_cast<unsigned>(hr));
    return hr;
}

HRESULT CCoCategory::UnRegisterEx(const OLECHAR* catid, const OLECHAR* description, const CLSID& clsid)
{
    CATID category{};
    clsid_from_string(narrow(catid), &category);
    CATEGORYINFO info = category_info(category, description);
    ComPtr<ICatRegister> manager;
    const HRESULT hr = co_create_instance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, ICatRegister::iid,
                                          manager.put_void());
    if (hr < 0)
        return hr;
    // Registered again first: other classes may still implement the category.
    manager->RegisterCategories(1, &info);
    return manager->UnRegisterClassImplCategories(clsid, 1, &category);
}

}  // namespace vq::shell

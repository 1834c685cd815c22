// Component categories: which classes implement (or require) which category, kept under
// HKEY_CLASSES_ROOT as the standard categories manager keeps them:
//   Component Categories\{catid}            value "<locale in hex>" = description
//   CLSID\{clsid}\Implemented Categories\{catid}
//   CLSID\{clsid}\Required Categories\{catid}
// The manager is an in-process class of this layer (CLSID_StdComponentCategoriesMgr).
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace vq::platform {

using CATID = GUID;

// {0002E005-0000-0000-C000-000000000046}
inline constexpr CLSID CLSID_StdComponentCategoriesMgr = {0x0002E005, 0x0000, 0x0000,
                                                          {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    OLECHAR szDescription[128];
};

// {0002E000-0000-0000-C000-000000000046}
class IEnumGUID : public IUnknown {
public:
    static constexpr IID iid = {0x0002E000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    using Base = IUnknown;

    virtual HRESULT Next(uint32_t count, GUID* items, uint32_t* fetched) = 0;
    virtual HRESULT Skip(uint32_t count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumGUID** copy) = 0;

protected:
    ~IEnumGUID() = default;
};

// {0002E012-0000-0000-C000-000000000046}
class ICatRegister : public IUnknown {
public:
    static constexpr IID iid = {0x0002E012, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    using Base = IUnknown;

    virtual HRESULT RegisterCategories(uint32_t count, CATEGORYINFO* infos) = 0;
    virtual HRESULT UnRegisterCategories(uint32_t count, CATID* catids) = 0;
    virtual HRESULT RegisterClassImplCategories(const CLSID& clsid, uint32_t count, CATID* catids) = 0;
    virtual HRESULT UnRegisterClassImplCategories(const CLSID& clsid, uint32_t count, CATID* catids) = 0;
    virtual HRESULT RegisterClassReqCategories(const CLSID& clsid, uint32_t count, CATID* catids) = 0;
    virtual HRESULT UnRegisterClassReqCategories(const CLSID& clsid, uint32_t count, CATID* catids) = 0;

protected:
    ~ICatRegister() = default;
};

// Passed as a count: any categories will do.
inline constexpr uint32_t kAnyCategories = 0xFFFFFFFF;

// {0002E013-0000-0000-C000-000000000046}
class ICatInformation : public IUnknown {
public:
    static constexpr IID iid = {0x0002E013, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    using Base = IUnknown;

    // The categories registered (E_NOTIMPL: nothing here lists them).
    virtual HRESULT EnumCategories(LCID locale, IUnknown** categories) = 0;
    // The description for the locale, else for any; CoTaskMemAlloc'd.
    virtual HRESULT GetCategoryDesc(const CATID& catid, LCID locale, OLECHAR** description) = 0;
    // The classes, in registry order, that implement at least one of `implemented`
    // (kAnyCategories: any) and require no category outside `required` (kAnyCategories: any).
    virtual HRESULT EnumClassesOfCategories(uint32_t implemented_count, const CATID* implemented,
                                            uint32_t required_count, const CATID* required, IEnumGUID** classes) = 0;
    virtual HRESULT IsClassOfCategories(const CLSID& clsid, uint32_t implemented_count, const CATID* implemented,
                                        uint32_t required_count, const CATID* required) = 0;
    virtual HRESULT EnumImplCategoriesOfClass(const CLSID& clsid, IEnumGUID** categories) = 0;
    virtual HRESULT EnumReqCategoriesOfClass(const CLSID& clsid, IEnumGUID** categories) = 0;

protected:
    ~ICatInformation() = default;
};

}  // namespace vq::platform

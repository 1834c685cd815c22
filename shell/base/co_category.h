// CCoCategory: registers the component category the shell's workstation class implements,
// through the standard component categories manager.
#pragma once

#include "platform/com/categories.h"

namespace vq::shell {

class CCoCategory {
public:
    // Gets the manager's ICatRegister; a failure leaves it null, unreported.
    CCoCategory();
    virtual ~CCoCategory();
    CCoCategory(const CCoCategory&) = delete;
    CCoCategory& operator=(const CCoCategory&) = delete;

    // Registers the category and the class as implementing it; writes its steps to the
    // debug output. The result of the class registration, or the manager's failure.
    platform::HRESULT RegisterEx(const platform::OLECHAR* catid, const platform::OLECHAR* description,
                                 const platform::CLSID& clsid);
    // Unregisters the class from the category; the category itself stays registered.
    platform::HRESULT UnRegisterEx(const platform::OLECHAR* catid, const platform::OLECHAR* description,
                                   const platform::CLSID& clsid);

    platform::ICatRegister* m_pCatRegister = nullptr;
};

}  // namespace vq::shell

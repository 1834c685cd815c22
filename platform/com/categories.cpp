#include "platform/com/categories.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::platform {

namespace {

constexpr const char* kCategories = "Component Categories";
constexpr const char* kImplemented = "Implemented Categories";
constexpr const char* kRequired = "Required Categories";

HRESULT from_win32(uint32_t code)
{
    return hresult_from_win32(code);
}

std::string locale_name(LCID lcid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", lcid);
    return text;
}

std::string class_key(const CLSID& clsid, const char* which)
{
    return "CLSID\\" + guid_to_string(clsid) + "\\" + which;
}

// The GUID-named sub-keys of a key below HKEY_CLASSES_ROOT, in registry order.
std::vector<GUID> guid_sub_keys(const std::string& path)
{
    std::vector<GUID> result;
    RegKey key;
    if (reg_open_key(HKEY_CLASSES_ROOT, path, KEY_READ, &key) != ERROR_SUCCESS)
        return result;
    std::string name;
    for (uint32_t i = 0; reg_enum_key(key, i, &name) == ERROR_SUCCESS; ++i)
        if (std::optional<GUID> guid = guid_from_string(name))
            result.push_back(*guid);
    reg_close_key(key);
    return result;
}

HRESULT add_keys(const std::string& path, uint32_t count, const CATID* catids)
{
    if (count && !catids)
        return E_POINTER;
    for (uint32_t i = 0; i < count; ++i) {
        RegKey key;
        uint32_t r = reg_create_key(HKEY_CLASSES_ROOT, path + "\\" + guid_to_string(catids[i]), KEY_WRITE, &key);
        if (r != ERROR_SUCCESS)
            return from_win32(r);
        reg_close_key(key);
    }
    return S_OK;
}

// Removes the category keys, and the list's key when nothing is left in it.
HRESULT remove_keys(const std::string& path, uint32_t count, const CATID* catids)
{
    if (count && !catids)
        return E_POINTER;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t r = reg_delete_tree(HKEY_CLASSES_ROOT, path + "\\" + guid_to_string(catids[i]));
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
            return from_win32(r);
    }
    RegKey key;
    if (reg_open_key(HKEY_CLASSES_ROOT, path, KEY_READ, &key) == ERROR_SUCCESS) {
        RegKeyInfo info;
        bool empty = reg_query_info_key(key, &info) == ERROR_SUCCESS && info.sub_keys == 0 && info.values == 0;
        reg_close_key(key);
        if (empty)
            reg_delete_key(HKEY_CLASSES_ROOT, path);
    }
    return S_OK;
}

bool contains(const std::vector<GUID>& list, const GUID& guid)
{
    return std::find(list.begin(), list.end(), guid) != list.end();
}

bool qualifies(const CLSID& clsid, uint32_t implemented_count, const CATID* implemented, uint32_t required_count,
               const CATID* required)
{
    if (implemented_count != kAnyCategories) {
        std::vector<GUID> has = guid_sub_keys(class_key(clsid, kImplemented));
        bool any = false;
        for (uint32_t i = 0; i < implemented_count && !any; ++i)
            any = contains(has, implemented[i]);
        if (!any)
            return false;
    }
    if (required_count != kAnyCategories) {
        std::vector<GUID> allowed(required, required + required_count);
        for (const GUID& needs : guid_sub_keys(class_key(clsid, kRequired)))
            if (!contains(allowed, needs))
                return false;
    }
    return true;
}

class GuidEnumerator final : public ObjectBase<GuidEnumerator, IEnumGUID> {
public:
    explicit GuidEnumerator(std::vector<GUID> items) : items_(std::move(items)) {}

    HRESULT Next(uint32_t count, GUID* items, uint32_t* fetched) override
    {
        if (!items || (count > 1 && !fetched))
            return E_POINTER;
        uint32_t n = 0;
        while (n < count && next_ < items_.size())
            items[n++] = items_[next_++];
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(uint32_t count) override
    {
        size_t left = items_.size() - next_;
        next_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        next_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumGUID** copy) override
    {
        if (!copy)
            return E_POINTER;
        auto clone = make_com<GuidEnumerator>(items_);
        clone->next_ = next_;
        *copy = clone.detach();
        return S_OK;
    }

private:
    std::vector<GUID> items_;
    size_t next_ = 0;
};

HRESULT enumerate(std::vector<GUID> items, IEnumGUID** out)
{
    if (!out)
        return E_POINTER;
    *out = make_com<GuidEnumerator>(std::move(items)).detach();
    return S_OK;
}

// The manager is the system's, not the program's: it holds no lock on the program's module.
class CategoriesManager final : public ObjectBase<CategoriesManager, ICatRegister, ICatInformation> {
public:
    HRESULT RegisterCategories(uint32_t count, CATEGORYINFO* infos) override
    {
        if (count && !infos)
            return E_POINTER;
        for (uint32_t i = 0; i < count; ++i) {
            RegKey key;
            uint32_t r = reg_create_key(HKEY_CLASSES_ROOT, std::string(kCategories) + "\\" +
                                                               guid_to_string(infos[i].catid),
                                        KEY_WRITE, &key);
            if (r != ERROR_SUCCESS)
                return from_win32(r);
            std::u16string_view wide(infos[i].szDescription,
                                     std::char_traits<OLECHAR>::length(infos[i].szDescription));
            std::string description = wide_to_ansi(wide.substr(0, 127));
            r = reg_set_value(key, locale_name(infos[i].lcid), REG_SZ, description.c_str(),
                              static_cast<uint32_t>(description.size() + 1));
            reg_close_key(key);
            if (r != ERROR_SUCCESS)
                return from_win32(r);
        }
        return S_OK;
    }
    HRESULT UnRegisterCategories(uint32_t count, CATID* catids) override
    {
        if (count && !catids)
            return E_POINTER;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t r = reg_delete_tree(HKEY_CLASSES_ROOT, std::string(kCategories) + "\\" + guid_to_string(catids[i]));
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND)
                return from_win32(r);
        }
        return S_OK;
    }
    HRESULT RegisterClassImplCategories(const CLSID& clsid, uint32_t count, CATID* catids) override
    {
        return add_keys(class_key(clsid, kImplemented), count, catids);
    }
    HRESULT UnRegisterClassImplCategories(const CLSID& clsid, uint32_t count, CATID* catids) override
    {
        return remove_keys(class_key(clsid, kImplemented), count, catids);
    }
    HRESULT RegisterClassReqCategories(const CLSID& clsid, uint32_t count, CATID* catids) override
    {
        return add_keys(class_key(clsid, kRequired), count, catids);
    }
    HRESULT UnRegisterClassReqCategories(const CLSID& clsid, uint32_t count, CATID* catids) override
    {
        return remove_keys(class_key(clsid, kRequired), count, catids);
    }

    HRESULT EnumCategories(LCID, IUnknown** categories) override
    {
        if (!categories)
            return E_POINTER;
        *categories = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetCategoryDesc(const CATID& catid, LCID locale, OLECHAR** description) override
    {
        if (!description)
            return E_POINTER;
        *description = nullptr;
        const std::string key = std::string(kCategories) + "\\" + guid_to_string(catid);
        std::string text;
        if (!read_classes_string(key, locale_name(locale), &text)) {
            // Any locale's description rather than none.
            RegKey k;
            if (reg_open_key(HKEY_CLASSES_ROOT, key, KEY_READ, &k) != ERROR_SUCCESS)
                return CAT_E_CATIDNOEXIST;
            std::string name;
            bool found = reg_enum_value(k, 0, &name) == ERROR_SUCCESS;
            reg_close_key(k);
            if (!found || !read_classes_string(key, name, &text))
                return CAT_E_NODESCRIPTION;
        }
        *description = co_task_mem_string(text);
        return *description ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT EnumClassesOfCategories(uint32_t implemented_count, const CATID* implemented, uint32_t required_count,
                                    const CATID* required, IEnumGUID** classes) override
    {
        if (!classes)
            return E_POINTER;
        *classes = nullptr;
        if ((implemented_count != kAnyCategories && implemented_count && !implemented) ||
            (required_count != kAnyCategories && required_count && !required))
            return E_POINTER;
        std::vector<GUID> found;
        for (const CLSID& clsid : guid_sub_keys("CLSID"))
            if (qualifies(clsid, implemented_count, implemented, required_count, required))
                found.push_back(clsid);
        return enumerate(std::move(found), classes);
    }
    HRESULT IsClassOfCategories(const CLSID& clsid, uint32_t implemented_count, const CATID* implemented,
                                uint32_t required_count, const CATID* required) override
    {
        if ((implemented_count != kAnyCategories && implemented_count && !implemented) ||
            (required_count != kAnyCategories && required_count && !required))
            return E_POINTER;
        return qualifies(clsid, implemented_count, implemented, required_count, required) ? S_OK : S_FALSE;
    }
    HRESULT EnumImplCategoriesOfClass(const CLSID& clsid, IEnumGUID** categories) override
    {
        return enumerate(guid_sub_keys(class_key(clsid, kImplemented)), categories);
    }
    HRESULT EnumReqCategoriesOfClass(const CLSID& clsid, IEnumGUID** categories) override
    {
        return enumerate(guid_sub_keys(class_key(clsid, kRequired)), categories);
    }
};

HRESULT get_manager_factory(const CLSID&, const IID& iid, void** object)
{
    // It keeps no state of its own: one manager serves every request of its factory.
    ComPtr<CategoriesManager> manager = make_com<CategoriesManager>();
    return make_com<SingletonFactory>(static_cast<ICatRegister*>(manager.get()))->QueryInterface(iid, object);
}

const InprocClassRegistration kManager(CLSID_StdComponentCategoriesMgr, &get_manager_factory);

}  // namespace

}  // namespace vq::platform

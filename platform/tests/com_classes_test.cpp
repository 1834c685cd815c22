// Classes in the registry store: HKEY_CLASSES_ROOT, registration rows, ProgIDs and user
// type names, categories, class objects and activation.
#include "platform/com.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/system_info.h"
#include "platform/tests/com_test_server.h"
#include "platform/tests/test_support.h"
#include "platform/tests/vqreg_program.h"

using namespace vq::platform;
using vq::platform::test::ISample;
using vq::platform::test::TempDir;

namespace {

// Gives the text that the vqreg tool prints for a key and everything below it. A failed export is
// recorded as a test failure along with the output, but the test goes on with whatever text came
// back.
std::string exported(const std::string& key)
{
    std::string out;
    EXPECT_EQ(test::vqreg("export '" + key + "'", &out), 0) << out;
    return out;
}

// Gives each test a registry of its own in a temporary folder. Class objects registered in the
// running process are not part of that store, so a test that registers one has to revoke it
// itself.
class Classes : public ::testing::Test {
protected:
    // The path is set before the store is closed, so that the next registry call opens the new
    // file and not one left open by an earlier test.
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        registry_close_store();
    }
    // This runs before dir_ is destroyed, so the store is closed while its folder still exists.
    void TearDown() override { registry_close_store(); }

    // Writes one string value under HKEY_CLASSES_ROOT, creating the key path as needed; an empty
    // name means the key's default value. The size counts the terminating NUL, so "Sample" is
    // stored as 7 bytes. A failed assertion leaves only this helper, and the calling test carries
    // on.
    void set(const std::string& key, const std::string& name, const std::string& text)
    {
        RegKey k;
        ASSERT_EQ(reg_create_key(HKEY_CLASSES_ROOT, key, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        ASSERT_EQ(reg_set_value(k, name, REG_SZ, text.c_str(), static_cast<uint32_t>(text.size() + 1)),
                  ERROR_SUCCESS);
        reg_close_key(k);
    }

    TempDir dir_;
};

// kSample is built from this constant, so the two must stay in this order: within one source file,
// such objects are initialized from top to bottom.
const CLSID kSampleClass = *guid_from_string("{7B1D0200-2222-4333-8444-000000000002}");
const std::string kSample = guid_to_string(kSampleClass);

// Each row holds a key, a value name, the data, a type and a flag. A REG_NONE row makes a key
// without a value, as the export of Programmable shows. The flag is false for CLSID alone, the
// parent key that other classes share. Registering replaces %MODULE% with the path it is given,
// and the number text "0x1A" is stored as dword 0000001a. Test.Sample has no CLSID key of its own
// and leads to Test.Sample.1 through CurVer.
RegistrationScript sample_script()
{
    return RegistrationScript({
        {"Test.Sample.1", "", "Sample Class", REG_SZ, true},
        {"Test.Sample.1\\CLSID", "", kSample, REG_SZ, true},
        {"Test.Sample", "", "Sample Class", REG_SZ, true},
        {"Test.Sample\\CurVer", "", "Test.Sample.1", REG_SZ, true},
        {"CLSID", "", "", REG_NONE, false},
        {"CLSID\\" + kSample, "", "Sample Class", REG_SZ, true},
        {"CLSID\\" + kSample, "AppID", "{7B1D0300-2222-4333-8444-000000000003}", REG_SZ, true},
        {"CLSID\\" + kSample, "Flags", "0x1A", REG_DWORD, true},
        {"CLSID\\" + kSample + "\\ProgID", "", "Test.Sample.1", REG_SZ, true},
        {"CLSID\\" + kSample + "\\VersionIndependentProgID", "", "Test.Sample", REG_SZ, true},
        {"CLSID\\" + kSample + "\\Programmable", "", "", REG_NONE, true},
        {"CLSID\\" + kSample + "\\LocalServer32", "", "%MODULE% --embedding", REG_SZ, true},
    });
}

TEST_F(Classes, ClassesRootIsAKeyOfTheMachine)
{
    set("Test.Root", "", "through HKCR");
    RegKey key;
    // What was written through HKEY_CLASSES_ROOT must be found under SOFTWARE\Classes of the
    // machine: both paths name one key, not two copies.
    ASSERT_EQ(reg_open_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\Test.Root", KEY_READ, &key), ERROR_SUCCESS);
    reg_close_key(key);
    std::string out;
    ASSERT_EQ(test::vqreg("add 'HKCR\\Test.Tool' -v Name -d tool", &out), 0) << out;
    EXPECT_EQ(exported("HKEY_CLASSES_ROOT\\Test.Tool"),
              "VQREG 1\n\n[HKEY_CLASSES_ROOT\\Test.Tool]\n\"Name\"=\"tool\"\n");
    // The key is asked for in lower case, but the export prints the spelling it was created with,
    // under the root that the request named.
    EXPECT_EQ(exported("HKLM\\SOFTWARE\\Classes\\test.root"),
              "VQREG 1\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Test.Root]\n@=\"through HKCR\"\n");
    ASSERT_EQ(test::vqreg("delete 'HKCR\\Test.Tool'", &out), 0) << out;
    EXPECT_EQ(reg_open_key(HKEY_CLASSES_ROOT, "Test.Tool", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // Closing a root does nothing, as for the others.
    EXPECT_EQ(reg_close_key(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST_F(Classes, RegistrationRowsAreWrittenAndTakenAwayAgain)
{
    // Neighbours: another class, and a category list another party gives this class.
    set("CLSID\\{00000000-0000-0000-0000-00000000000A}", "", "Neighbour");
    ASSERT_EQ(sample_script().register_rows("/opt/vq/bin/shell"), S_OK);
    set("CLSID\\" + kSample + "\\Implemented Categories\\{43D56C8E-9118-11D2-AA92-00A0C9960140}", "", "");

    // Keys come out in name order, not in the order of the rows, and the category added after
    // registration appears among them. Programmable has a heading and no value line, while the
    // empty string of the category is a value and is printed.
    EXPECT_EQ(exported("HKCR\\CLSID\\" + kSample),
              "VQREG 1\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\" + kSample + "]\n"
              "@=\"Sample Class\"\n"
              "\"AppID\"=\"{7B1D0300-2222-4333-8444-000000000003}\"\n"
              "\"Flags\"=dword:0000001a\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\" + kSample + "\\Implemented Categories]\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\" + kSample + "\\Implemented Categories\\{43D56C8E-9118-11D2-AA92-00A0C9960140}]\n"
              "@=\"\"\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\" + kSample + "\\LocalServer32]\n"
              "@=\"/opt/vq/bin/shell --embedding\"\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\" + kSample + "\\ProgID]\n"
              "@=\"Test.Sample.1\"\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\" + kSample + "\\Programmable]\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\" + kSample + "\\VersionIndependentProgID]\n"
              "@=\"Test.Sample\"\n");
    EXPECT_EQ(exported("HKCR\\Test.Sample"),
              "VQREG 1\n\n[HKEY_CLASSES_ROOT\\Test.Sample]\n@=\"Sample Class\"\n\n"
              "[HKEY_CLASSES_ROOT\\Test.Sample\\CurVer]\n@=\"Test.Sample.1\"\n");

    ASSERT_EQ(sample_script().unregister_rows(), S_OK);
    std::string out;
    // The tool's exit code is not zero for a key that does not exist, so both ProgID keys must be
    // gone as a whole.
    EXPECT_NE(test::vqreg("export 'HKCR\\Test.Sample.1'", &out), 0);
    EXPECT_NE(test::vqreg("export 'HKCR\\Test.Sample'", &out), 0);
    // The class's key stays for what others keep in it; its own values are gone.
    EXPECT_EQ(exported("HKCR\\CLSID\\" + kSample),
              "VQREG 1\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\" + kSample + "]\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\" + kSample + "\\Implemented Categories]\n\n"
              "[HKEY_CLASSES_ROOT\\CLSID\\" + kSample + "\\Implemented Categories\\{43D56C8E-9118-11D2-AA92-00A0C9960140}]\n"
              "@=\"\"\n");
    // The neighbouring class shares the CLSID parent, so its survival shows that unregistering did
    // not clear that parent.
    EXPECT_EQ(exported("HKCR\\CLSID\\{00000000-0000-0000-0000-00000000000A}"),
              "VQREG 1\n\n[HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-00000000000A}]\n@=\"Neighbour\"\n");
    // A second unregistration finds nothing to do.
    EXPECT_EQ(sample_script().unregister_rows(), S_OK);
}

TEST_F(Classes, ARegistrationThatFailsWritesNothing)
{
    // The first row is valid and only the second fails, because "12z" is not a number. Test.Bad
    // must still be missing afterwards, so a failure may not leave the earlier rows behind.
    RegistrationScript bad_number({{"Test.Bad", "", "x", REG_SZ, true}, {"Test.Bad", "N", "12z", REG_DWORD, true}});
    EXPECT_EQ(bad_number.register_rows("/p"), E_INVALIDARG);
    // Here the registry itself refuses the control character in the key name, so the error is a
    // Win32 code wrapped as an HRESULT and not E_INVALIDARG.
    RegistrationScript bad_key({{"Test.Bad", "", "x", REG_SZ, true}, {"Test.Bad\\a\x01", "", "y", REG_SZ, true}});
    EXPECT_EQ(bad_key.register_rows("/p"), hresult_from_win32(ERROR_INVALID_PARAMETER));
    RegKey key;
    EXPECT_EQ(reg_open_key(HKEY_CLASSES_ROOT, "Test.Bad", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(Classes, ProgIdsAndUserTypeNames)
{
    ASSERT_EQ(sample_script().register_rows("/p"), S_OK);
    set("CLSID\\" + kSample + "\\AuxUserType\\2", "", "Sample");
    CLSID clsid{};
    EXPECT_EQ(clsid_from_progid("Test.Sample.1", &clsid), S_OK);
    EXPECT_EQ(clsid, kSampleClass);
    // Clearing the result keeps the next comparison from passing on the value left by the call
    // before.
    clsid = {};
    EXPECT_EQ(clsid_from_progid("test.sample", &clsid), S_OK);  // through CurVer
    EXPECT_EQ(clsid, kSampleClass);
    EXPECT_EQ(clsid_from_string(kSample, &clsid), S_OK);
    EXPECT_EQ(clsid_from_string("Test.Sample", &clsid), S_OK);
    EXPECT_EQ(clsid, kSampleClass);
    // These are an unknown ProgID, a GUID one digit short, an empty string, and a key that exists
    // but has no class of its own. All of them give the same error.
    for (const char* bad : {"Test.Missing", "{7B1D0200-2222-4333-8444-00000000000}", "", "Test.Sample.1\\CLSID"})
        EXPECT_EQ(clsid_from_string(bad, &clsid), CO_E_CLASSSTRING) << bad;
    std::string progid;
    // The answer is the versioned name from the class's ProgID key, not the one under
    // VersionIndependentProgID.
    EXPECT_EQ(progid_from_clsid(kSampleClass, &progid), S_OK);
    EXPECT_EQ(progid, "Test.Sample.1");

    // One request for a user type name. A null name means that the call must fail and leave the
    // caller's pointer null.
    struct Case {
        CLSID clsid;
        uint32_t form;
        HRESULT expected;
        const char16_t* name;
    } cases[] = {
        {kSampleClass, USERCLASSTYPE_FULL, S_OK, u"Sample Class"},
        {kSampleClass, USERCLASSTYPE_SHORT, S_OK, u"Sample"},
        {kSampleClass, USERCLASSTYPE_APPNAME, S_OK, u"Sample Class"},  // none of its own: the full one
        {test::kModuleClass, USERCLASSTYPE_FULL, REGDB_E_CLASSNOTREG, nullptr},
        {kSampleClass, 4, E_INVALIDARG, nullptr},
    };
    // The full name is the default value of the class's key, and the short one comes from
    // AuxUserType\2, set above. kModuleClass has no key in this registry, and 4 lies just past the
    // last valid form.
    for (const Case& c : cases) {
        OLECHAR* name = nullptr;
        EXPECT_EQ(ole_reg_get_user_type(c.clsid, c.form, &name), c.expected);
        if (c.name) {
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(std::u16string(name), c.name);
        } else {
            EXPECT_EQ(name, nullptr);
        }
        // The caller owns the returned string. CoTaskMemFree accepts null, so the failing cases
        // need no branch of their own.
        CoTaskMemFree(name);
    }
    RegKey key;
    // This class has a key but no name in it, which is a different error from a class with no key
    // at all.
    ASSERT_EQ(reg_create_key(HKEY_CLASSES_ROOT, "CLSID\\{00000000-0000-0000-0000-00000000000B}", KEY_WRITE, &key),
              ERROR_SUCCESS);
    reg_close_key(key);
    OLECHAR* name = nullptr;
    EXPECT_EQ(ole_reg_get_user_type(*guid_from_string("{00000000-0000-0000-0000-00000000000B}"), USERCLASSTYPE_FULL,
                                    &name),
              REGDB_E_READREGDB);
}

TEST_F(Classes, CategoriesInRegistryOrder)
{
    const CATID handlers = *guid_from_string("{E66ED6D0-082B-11D1-ACD1-00A024C8B4B4}");
    const CATID other = *guid_from_string("{43D56C8E-9118-11D2-AA92-00A0C9960140}");
    // The first digits C, A, b, D sort to classes[1], classes[2], classes[0], classes[3]. A list
    // given in order of registration would therefore not match the expectations below.
    const CLSID classes[] = {
        *guid_from_string("{C0000000-0000-0000-0000-000000000001}"),
        *guid_from_string("{A0000000-0000-0000-0000-000000000002}"),
        *guid_from_string("{b0000000-0000-0000-0000-000000000003}"),
        *guid_from_string("{D0000000-0000-0000-0000-000000000004}"),
    };
    ComPtr<ICatRegister> reg;
    ASSERT_EQ(co_create_instance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, ICatRegister::iid,
                                 reg.put_void()),
              S_OK);
    EXPECT_EQ(ole_run(reg.get()), S_OK);
    EXPECT_EQ(module_lock_count(), 0u);  // the system's manager keeps the program alive no longer
    // The braces fill the description with zeros, so the text copied into it below ends properly
    // without a NUL of its own.
    CATEGORYINFO info{handlers, 0x409, {}};
    std::u16string description = u"Stream handlers";
    std::copy(description.begin(), description.end(), info.szDescription);
    ASSERT_EQ(reg->RegisterCategories(1, &info), S_OK);
    CATID both[] = {handlers, other};
    CATID just_other[] = {other};
    CATID just_handlers[] = {handlers};
    // After these five calls, classes 0, 1 and 2 implement handlers, classes 1 and 3 implement
    // other, and class 2 alone also requires other.
    ASSERT_EQ(reg->RegisterClassImplCategories(classes[0], 1, just_handlers), S_OK);
    ASSERT_EQ(reg->RegisterClassImplCategories(classes[1], 2, both), S_OK);
    ASSERT_EQ(reg->RegisterClassImplCategories(classes[2], 1, just_handlers), S_OK);
    ASSERT_EQ(reg->RegisterClassImplCategories(classes[3], 1, just_other), S_OK);
    ASSERT_EQ(reg->RegisterClassReqCategories(classes[2], 1, just_other), S_OK);

    ComPtr<ICatInformation> information;
    ASSERT_EQ(reg.query(&information), S_OK);
    // Collects the classes of one query in the order the enumerator gives them. It fetches one at
    // a time until Next stops returning S_OK, and a query that gave no enumerator yields an empty
    // list instead of a null call.
    auto list = [&](uint32_t implemented_count, const CATID* implemented, uint32_t required_count,
                    const CATID* required) {
        ComPtr<IEnumGUID> found;
        EXPECT_EQ(information->EnumClassesOfCategories(implemented_count, implemented, required_count, required,
                                                       found.put()),
                  S_OK);
        std::vector<CLSID> result;
        GUID next;
        uint32_t fetched = 0;
        while (found && found->Next(1, &next, &fetched) == S_OK)
            result.push_back(next);
        return result;
    };
    // Registry order is name order without regard to case.
    EXPECT_EQ(list(1, just_handlers, 0, nullptr), (std::vector<CLSID>{classes[1], classes[0]}));
    // With a required count of 0, as in the query before, classes[2] is left out because it needs
    // a category the caller does not offer. kAnyCategories turns that test off, and naming other
    // as offered in the next query satisfies it, so both bring the class back.
    EXPECT_EQ(list(1, just_handlers, kAnyCategories, nullptr), (std::vector<CLSID>{classes[1], classes[2], classes[0]}));
    EXPECT_EQ(list(1, just_handlers, 1, just_other), (std::vector<CLSID>{classes[1], classes[2], classes[0]}));
    EXPECT_EQ(list(1, just_other, 0, nullptr), (std::vector<CLSID>{classes[1], classes[3]}));
    EXPECT_EQ(information->IsClassOfCategories(classes[3], 1, just_handlers, kAnyCategories, nullptr), S_FALSE);
    EXPECT_EQ(information->IsClassOfCategories(classes[1], 1, just_handlers, 0, nullptr), S_OK);

    OLECHAR* text = nullptr;
    ASSERT_EQ(information->GetCategoryDesc(handlers, 0x409, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"Stream handlers");
    CoTaskMemFree(text);
    ASSERT_EQ(information->GetCategoryDesc(handlers, 0x407, &text), S_OK);  // any locale's
    CoTaskMemFree(text);
    // Classes were put into this category, but it was never registered itself, so it has no
    // description to give.
    EXPECT_EQ(information->GetCategoryDesc(other, 0x409, &text), CAT_E_CATIDNOEXIST);

    // Taking a class out of a category leaves the category registered.
    ASSERT_EQ(reg->UnRegisterClassImplCategories(classes[0], 1, just_handlers), S_OK);
    EXPECT_EQ(list(1, just_handlers, 0, nullptr), (std::vector<CLSID>{classes[1]}));
    RegKey key;
    // That was the last category of classes[0], so the emptied "Implemented Categories" key goes
    // too and leaves no trace on the class.
    EXPECT_EQ(reg_open_key(HKEY_CLASSES_ROOT, "CLSID\\" + guid_to_string(classes[0]) + "\\Implemented Categories",
                           KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(reg_open_key(HKEY_CLASSES_ROOT, "Component Categories\\" + guid_to_string(handlers), KEY_READ, &key),
              ERROR_SUCCESS);
    reg_close_key(key);
}

// An object that serves as its own class factory: creating an instance hands out this same object,
// so the tests can compare pointers. where() tells which of the possible sources answered an
// activation.
class Running final : public ObjectBase<Running, ISample, SelfFactory<Running>> {
public:
    int32_t where() override { return test::kRunning; }
};

// The in-process counterpart, reached through a ClassFactory made for each request and not through
// a running object.
class Linked final : public ObjectBase<Linked, ISample> {
public:
    int32_t where() override { return test::kLinkedIn; }
};

const CLSID kLinkedClass = *guid_from_string("{7B1D0400-2222-4333-8444-000000000004}");
const CLSID kRunningClass = *guid_from_string("{7B1D0500-2222-4333-8444-000000000005}");

// The reference held by the temporary is dropped at the end of the statement, so the factory lives
// on only through the one QueryInterface gave the caller. If the interface is refused, the factory
// is destroyed here.
HRESULT linked_factory(const CLSID&, const IID& iid, void** object)
{
    return make_com<ClassFactory<Linked>>()->QueryInterface(iid, object);
}

// Registered while the program's static objects are set up, so the class is known to every test
// without a registry entry. It must stay below kLinkedClass, whose value it uses.
const InprocClassRegistration kLinked(kLinkedClass, &linked_factory);

// Activates a class and reports which implementation answered, or 0 when no object came back. The
// object is released on return, so a call leaves no reference behind.
int32_t where_made(const CLSID& clsid, uint32_t context, HRESULT* hr)
{
    ComPtr<ISample> sample;
    *hr = co_create_instance(clsid, nullptr, context, ISample::iid, sample.put_void());
    return sample ? sample->where() : 0;
}

TEST_F(Classes, ActivationFindsInProcessClassesThenRunningOnes)
{
    HRESULT hr = S_OK;
    EXPECT_EQ(where_made(kLinkedClass, CLSCTX_ALL, &hr), test::kLinkedIn);
    EXPECT_EQ(hr, S_OK);
    // A class linked into the program counts as in-process only, so a request limited to local
    // servers must not find it.
    EXPECT_EQ(where_made(kLinkedClass, CLSCTX_LOCAL_SERVER, &hr), 0);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);

    // An InprocServer32 module.
    set("CLSID\\" + guid_to_string(test::kModuleClass) + "\\InprocServer32", "",
        std::string(VQ_TEST_MODULE_DIR) + "/com_test_server.so");
    EXPECT_EQ(where_made(test::kModuleClass, CLSCTX_INPROC_SERVER, &hr), test::kFromModule);
    EXPECT_EQ(hr, S_OK);
    set("CLSID\\" + guid_to_string(kSampleClass) + "\\InprocServer32", "", "/nonexistent/server.so");
    // The class is registered but its module file is missing, and the error says so instead of
    // claiming that the class is unknown.
    EXPECT_EQ(where_made(kSampleClass, CLSCTX_INPROC_SERVER, &hr), 0);
    EXPECT_EQ(hr, CO_E_DLLNOTFOUND);

    // A running singleton that is its own factory, for local and remote servers (20)
    // and so, used many times, for this process too.
    ComPtr<Running> running = make_com<Running>();
    uint32_t cookie = 0;
    ASSERT_EQ(co_register_class_object(kRunningClass, static_cast<ISample*>(running.get()),
                                       CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    EXPECT_NE(cookie, 0u);
    // The object was registered for local and remote servers only, yet the in-process request must
    // find it too, because REGCLS_MULTIPLEUSE extends it to this process. Each request gives the
    // same pointer, not a new object.
    for (uint32_t context : {CLSCTX_SERVER, CLSCTX_INPROC_SERVER, CLSCTX_LOCAL_SERVER}) {
        ComPtr<ISample> sample;
        ASSERT_EQ(co_create_instance(kRunningClass, nullptr, context, ISample::iid, sample.put_void()), S_OK);
        EXPECT_EQ(sample.get(), static_cast<ISample*>(running.get()));
    }
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(co_get_class_object(kRunningClass, CLSCTX_ALL, nullptr, IClassFactory::iid, factory.put_void()), S_OK);
    ComPtr<IUnknown> outer = static_cast<ISample*>(running.get());
    void* object = nullptr;
    // A factory that returns an existing object cannot make it part of an outer one, so a non-null
    // outer is refused. The next line checks that a null result pointer is reported as an error.
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // These references are given up early because the last check of the test expects exactly one
    // to remain on the running object.
    factory.reset();
    outer.reset();

    // Hosts: this computer by any spelling; another one is not reached from here.
    for (std::u16string host : {std::u16string(), std::u16string(u"."), ansi_to_wide(computer_name())}) {
        for (char16_t& c : host)
            c = static_cast<char16_t>(std::towupper(c));
        COSERVERINFO server{0, host.c_str(), nullptr, 0};
        // Each entry has its own result. The object offers the first two interfaces but not
        // IDispatch, so the call as a whole reports partial success. All start as S_OK, so the
        // E_NOINTERFACE below must have been written by the call.
        MULTI_QI results[] = {{&ISample::iid, nullptr, S_OK}, {&IClassFactory::iid, nullptr, S_OK},
                              {&IDispatch::iid, nullptr, S_OK}};
        EXPECT_EQ(co_create_instance_ex(kRunningClass, nullptr, CLSCTX_SERVER, &server, 3, results),
                  CO_S_NOTALLINTERFACES);
        EXPECT_EQ(results[0].hr, S_OK);
        EXPECT_EQ(results[1].hr, S_OK);
        EXPECT_EQ(results[2].hr, E_NOINTERFACE);
        EXPECT_EQ(results[2].pItf, nullptr);
        // Each interface granted carries a reference of its own, and one left unreleased would
        // spoil the final count.
        results[0].pItf->Release();
        results[1].pItf->Release();
    }
    COSERVERINFO remote{0, u"another-host.example", nullptr, 0};
    MULTI_QI result{&ISample::iid, nullptr, S_OK};
    EXPECT_EQ(co_create_instance_ex(kRunningClass, nullptr, CLSCTX_SERVER, &remote, 1, &result), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(result.hr, REGDB_E_CLASSNOTREG);

    EXPECT_EQ(co_revoke_class_object(cookie), S_OK);
    // A cookie is good for one revocation; using it again is an error and not a silent success.
    EXPECT_EQ(co_revoke_class_object(cookie), CO_E_OBJNOTREG);
    EXPECT_EQ(where_made(kRunningClass, CLSCTX_ALL, &hr), 0);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(running->ref_count(), 1u);  // the registration's reference went with it
}

TEST_F(Classes, ClassObjectUses)
{
    ComPtr<Running> running = make_com<Running>();
    IUnknown* object = static_cast<ISample*>(running.get());
    HRESULT hr = S_OK;
    uint32_t separate = 0, single = 0;

    // Kept apart: local servers only.
    ASSERT_EQ(co_register_class_object(kRunningClass, object, CLSCTX_LOCAL_SERVER, REGCLS_MULTI_SEPARATE, &separate),
              S_OK);
    // Under REGCLS_MULTIPLEUSE this same request succeeded in the test before;
    // REGCLS_MULTI_SEPARATE takes away the in-process use.
    EXPECT_EQ(where_made(kRunningClass, CLSCTX_INPROC_SERVER, &hr), 0);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(where_made(kRunningClass, CLSCTX_LOCAL_SERVER, &hr), test::kRunning);
    EXPECT_EQ(co_revoke_class_object(separate), S_OK);

    // Single use: one request.
    ASSERT_EQ(co_register_class_object(kRunningClass, object, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &single), S_OK);
    EXPECT_EQ(where_made(kRunningClass, CLSCTX_LOCAL_SERVER, &hr), test::kRunning);
    // The first request used the registration up, so the class is no longer found. The cookie
    // stays valid all the same, and the revocation below still succeeds.
    EXPECT_EQ(where_made(kRunningClass, CLSCTX_LOCAL_SERVER, &hr), 0);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(co_revoke_class_object(single), S_OK);

    // A singleton's factory hands out the one object; a linked factory locks the module.
    ComPtr<SingletonFactory> singleton = make_com<SingletonFactory>(object);
    void* got = nullptr;
    ASSERT_EQ(singleton->CreateInstance(nullptr, ISample::iid, &got), S_OK);
    EXPECT_EQ(got, static_cast<ISample*>(running.get()));
    // CreateInstance added a reference for the caller even though the object already existed. The
    // pointer keeps its old value here, so the null check after the refused call proves that the
    // factory clears it.
    static_cast<ISample*>(got)->Release();
    EXPECT_EQ(singleton->CreateInstance(object, ISample::iid, &got), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(got, nullptr);

    ComPtr<IClassFactory> linked;
    ASSERT_EQ(co_get_class_object(kLinkedClass, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid, linked.put_void()),
              S_OK);
    // Only the difference is compared, because other objects alive at this point may hold locks of
    // their own. Every LockServer(1) needs its LockServer(0) to bring the count back.
    uint32_t before = module_lock_count();
    EXPECT_EQ(linked->LockServer(1), S_OK);
    EXPECT_EQ(module_lock_count(), before + 1);
    EXPECT_EQ(linked->LockServer(0), S_OK);
    EXPECT_EQ(module_lock_count(), before);

    EXPECT_EQ(co_register_class_object(kRunningClass, nullptr, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &single),
              E_INVALIDARG);
    EXPECT_EQ(co_register_class_object(kRunningClass, object, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, nullptr),
              E_POINTER);
    // No object is registered for this class any more, yet the answer is E_POINTER: the missing
    // result pointer is reported ahead of the unknown class.
    EXPECT_EQ(co_create_instance(kRunningClass, nullptr, CLSCTX_ALL, ISample::iid, nullptr), E_POINTER);
}

}  // namespace

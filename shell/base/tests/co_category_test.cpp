// Component categories of the workstation class through the platform's categories manager,
// and the debug output the shell writes with DebugPrintf.
#include "shell/base/co_category.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/com/activation.h"
#include "platform/com/unknown.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "shell/base/debug_printf.h"

namespace vq::shell {
namespace {

namespace pf = vq::platform;

const pf::CLSID kWorkstation = *pf::guid_from_string("{DFBFCA7A-6AEA-11D3-AABF-00A0C9AB18AC}");
// The same category as the text in implements() and in the key paths below; they must be changed
// together.
constexpr const char16_t* kCategory = u"{43D56C8E-9118-11D2-AA92-00A0C9960140}";

class CoCategoryTest : public ::testing::Test {
protected:
    pf::test::TempDir dir;

    // Both variables are set before the store is closed, so that the next registry access opens
    // this test's own file and not one left open by the test before. VQ_DEBUG is on because the
    // tests read what DebugPrintf writes to stderr.
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (dir.path() / "registry.db").c_str(), 1);
        ::setenv("VQ_DEBUG", "1", 1);
        pf::registry_close_store();
    }
    void TearDown() override
    {
        ::unsetenv("VQ_DEBUG");
        pf::registry_close_store();
    }

    // A key that opens is closed again at once; the answer is just whether it is there.
    bool key_exists(const std::string& key)
    {
        pf::RegKey k;
        if (pf::reg_open_key(pf::HKEY_CLASSES_ROOT, key, pf::KEY_READ, &k) != pf::ERROR_SUCCESS)
            return false;
        pf::reg_close_key(k);
        return true;
    }

    bool implements()
    {
        pf::ComPtr<pf::ICatInformation> info;
        EXPECT_EQ(pf::co_create_instance(pf::CLSID_StdComponentCategoriesMgr, nullptr, pf::CLSCTX_ALL,
                                         pf::ICatInformation::iid, info.put_void()),
                  pf::S_OK);
        pf::CATID category = *pf::guid_from_string("{43D56C8E-9118-11D2-AA92-00A0C9960140}");
        // kAnyCategories with a null list puts no condition on required categories, so the answer
        // depends on the one implemented category alone.
        return info->IsClassOfCategories(kWorkstation, 1, &category, pf::kAnyCategories, nullptr) == pf::S_OK;
    }
};

TEST_F(CoCategoryTest, RegisterWritesItsStepsAndUnregisterLeavesTheCategory)
{
    CCoCategory categories;
    EXPECT_NE(categories.m_pCatRegister, nullptr);

    testing::internal::CaptureStderr();
    EXPECT_EQ(categories.RegisterEx(kCategory, u"qzx", kWorkstation), pf::S_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "CCoCategory::RegisterEx: CLSIDFromString succeeded [{43D56C8E-9118-11D2-AA92-00A0C9960140}].\n"
              "CCoCategory::RegisterEx: CoCreateInstance succeeded [CLSID_StdComponentCategoriesMgr].\n"
              "CCoCategory::RegisterEx: RegisterCategories [0x0].\n"
              "CCoCategory::RegisterEx: RegisterClassImplCategories [0x0].\n");
    EXPECT_TRUE(implements());
    EXPECT_TRUE(key_exists("Component Categories\\{43D56C8E-9118-11D2-AA92-00A0C9960140}"));

    // Unregistering writes no text and takes away the link from the class to the category. The
    // category's own key stays, since other classes may implement it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(categories.UnRegisterEx(kCategory, u"qzx", kWorkstation), pf::S_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(implements());
    EXPECT_TRUE(key_exists("Component Categories\\{43D56C8E-9118-11D2-AA92-00A0C9960140}"));
}

TEST_F(CoCategoryTest, ACategoryThatDoesNotConvertIsReportedAndTheStepsGoOn)
{
    CCoCategory categories;
    testing::internal::CaptureStderr();
    categories.RegisterEx(u"not a guid", u"qzx", kWorkstation);
    const std::string out = testing::internal::GetCapturedStderr();
    // Only the start is compared: a failed conversion gives its own line, and the later step must
    // still appear after it.
    EXPECT_EQ(out.rfind("CCoCategory::RegisterEx: CLSIDFromString failed [0x800401f3].\n", 0), 0u) << out;
    EXPECT_NE(out.find("RegisterClassImplCategories"), std::string::npos);
}

TEST_F(CoCategoryTest, DebugTextIsCutAt4095Characters)
{
    const std::string longText(5000, 'x');
    testing::internal::CaptureStderr();
    // The bar follows 5000 characters and must be lost with the rest: the output is exactly the
    // first 4095.
    DebugPrintf("%s|", longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(4095, 'x'));
    testing::internal::CaptureStderr();
    DebugPrintf("%d %s\n", 7, "lines");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "7 lines\n");
}

}  // namespace
}  // namespace vq::shell

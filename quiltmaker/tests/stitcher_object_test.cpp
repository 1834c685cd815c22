// The Stitcher class: sinks and cookies, progress and cancelling, its messages, its names
// through IDispatch, the module's registration and the test driver; and the contract with
// the shell: every command the shell writes is one the stitcher takes.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/com.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "quiltmaker/stitcher_object.h"
#include "shell/output/stitch_command.h"
#include "shell/remote/xml_parser.h"
#include "stitch_support.h"

namespace vq::quiltmaker {
namespace {

namespace p = vq::platform;
using namespace test;
using shell::DIStitcher;
using shell::IStitcherProgress;

class RecordingSink final : public p::ObjectBase<RecordingSink, IStitcherProgress> {
public:
    enum Mode { Answer, Throw, RefuseFace };
    explicit RecordingSink(Mode mode = Answer, p::HRESULT answer = p::S_OK) : mode_(mode), answer_(answer) {}

    p::HRESULT QueryInterface(const p::IID& iid, void** object) override
    {
        if (mode_ == RefuseFace && iid == IStitcherProgress::iid) {
            *object = nullptr;
            return p::E_NOINTERFACE;
        }
        return ObjectBase::QueryInterface(iid, object);
    }
    p::HRESULT OnProgress(int32_t percent, int32_t operation) override
    {
        reports.emplace_back(percent, operation);
        if (mode_ == Throw)
            throw std::runtime_error("sink failed");
        return operation == 2 ? answer_ : p::S_OK;
    }

    std::vector<std::pair<int32_t, int32_t>> reports;

private:
    Mode mode_;
    p::HRESULT answer_;
};

class StitcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = TempFolder();
        std::filesystem::create_directory(dir_ / "tmp");
        ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        ::setenv("VQ_REGISTRY", (dir_ / "registry.db").c_str(), 1);
        p::registry_close_store();
        page_ = PatternPage(500, 300, 3);
        WritePage(Path("page.tif"), page_, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1200, 1200);
    }
    void TearDown() override
    {
        p::registry_close_store();
        std::filesystem::remove_all(dir_);
    }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    std::string DoubleUp(const std::string& attributes = "") const
    {
        return "<stitch Operation=\"DoubleUp\"><Component Path=\"" + Path("page.tif") + "\" " + attributes +
               "/><Component " + attributes + "/><Result Path=\"" + Path("out.tif") + "\"/></stitch>";
    }
    p::HRESULT Run(DIStitcher* stitcher, const std::string& command, std::string& message, bool& null_message)
    {
        p::BSTR text = p::bstr_from_ansi(command);
        p::BSTR out = nullptr;
        const p::HRESULT hr = stitcher->Stitch(text, &out);
        null_message = out == nullptr;
        message = out ? p::wide_to_ansi(p::bstr_view(out)) : "";
        p::SysFreeString(out);
        p::SysFreeString(text);
        return hr;
    }

    std::filesystem::path dir_;
    Page page_;
};

TEST_F(StitcherTest, CookiesAreSlotsThatComeBack)
{
    p::ComPtr<CStitcher> stitcher = p::make_com<CStitcher>();
    auto a = p::make_com<RecordingSink>();
    auto b = p::make_com<RecordingSink>();
    auto c = p::make_com<RecordingSink>();
    int32_t cookie = 0;
    EXPECT_EQ(stitcher->Advise(nullptr, &cookie), p::E_INVALIDARG);
    EXPECT_EQ(stitcher->Advise(a.get(), nullptr), p::E_POINTER);
    ASSERT_EQ(stitcher->Advise(a.get(), &cookie), p::S_OK);
    EXPECT_EQ(cookie, 1);
    ASSERT_EQ(stitcher->Advise(b.get(), &cookie), p::S_OK);
    EXPECT_EQ(cookie, 2);
    EXPECT_EQ(stitcher->Unadvise(1), p::S_OK);
    ASSERT_EQ(stitcher->Advise(c.get(), &cookie), p::S_OK);
    EXPECT_EQ(cookie, 1);
    EXPECT_EQ(stitcher->Unadvise(5), p::S_OK);
    EXPECT_EQ(stitcher->Unadvise(0), p::S_OK);
    // A sink without the interface still gets a cookie and never a call.
    auto faceless = p::make_com<RecordingSink>(RecordingSink::RefuseFace);
    ASSERT_EQ(stitcher->Advise(faceless.get(), &cookie), p::S_OK);
    EXPECT_EQ(cookie, 3);
    std::string message;
    bool null_message = false;
    ASSERT_EQ(Run(stitcher.get(), DoubleUp(), message, null_message), p::S_OK) << message;
    EXPECT_TRUE(null_message);
    EXPECT_TRUE(faceless->reports.empty());
    EXPECT_TRUE(a->reports.empty());
    // The merge's reports: 0 first, then after each strip, ending at 100.
    ASSERT_FALSE(c->reports.empty());
    EXPECT_EQ(c->reports.front(), std::make_pair(0, 3));
    EXPECT_EQ(c->reports.back(), std::make_pair(-1, 6));
    EXPECT_EQ(c->reports[c->reports.size() - 2], std::make_pair(100, 3));
    EXPECT_EQ(b->reports, c->reports);
}

TEST_F(StitcherTest, CancelWhileDecodingReachesEverySinkAndEndsTheJob)
{
    p::ComPtr<CStitcher> stitcher = p::make_com<CStitcher>();
    auto stopper = p::make_com<RecordingSink>(RecordingSink::Answer, p::S_FALSE);
    auto other = p::make_com<RecordingSink>();
    int32_t cookie = 0;
    stitcher->Advise(stopper.get(), &cookie);
    stitcher->Advise(other.get(), &cookie);
    WriteFile(Path("out.tif"), "kept");
    std::string message;
    bool null_message = false;
    EXPECT_EQ(Run(stitcher.get(), DoubleUp("Rotation=\"90\""), message, null_message), p::E_FAIL);
    EXPECT_EQ(message, "Merge operation failed: User canceled job!.");
    EXPECT_EQ(stopper->reports, other->reports);
    EXPECT_EQ(other->reports.front(), std::make_pair(0, 2));
    EXPECT_EQ(ReadFile(Path("out.tif")), "kept");
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
}

TEST_F(StitcherTest, AThrowingSinkLosesItsSlot)
{
    p::ComPtr<CStitcher> stitcher = p::make_com<CStitcher>();
    auto thrower = p::make_com<RecordingSink>(RecordingSink::Throw);
    auto other = p::make_com<RecordingSink>();
    int32_t cookie = 0;
    stitcher->Advise(thrower.get(), &cookie);
    stitcher->Advise(other.get(), &cookie);
    std::string message;
    bool null_message = false;
    ASSERT_EQ(Run(stitcher.get(), DoubleUp(), message, null_message), p::S_OK) << message;
    EXPECT_EQ(thrower->reports.size(), 1u);
    EXPECT_GT(other->reports.size(), 1u);
    EXPECT_EQ(thrower->ref_count(), 1u);  // only ours is left
}

TEST_F(StitcherTest, ArgumentsAndMessages)
{
    p::ComPtr<CStitcher> stitcher = p::make_com<CStitcher>();
    p::BSTR message = nullptr;
    EXPECT_EQ(stitcher->Stitch(nullptr, &message), p::E_INVALIDARG);
    p::BSTR empty = p::bstr_from_ansi("");
    EXPECT_EQ(stitcher->Stitch(empty, nullptr), p::E_POINTER);
    ASSERT_EQ(stitcher->Stitch(empty, &message), p::E_FAIL);
    EXPECT_EQ(p::wide_to_ansi(p::bstr_view(message)).rfind("Unable to parse XML at line ", 0), 0u);
    p::SysFreeString(message);
    p::SysFreeString(empty);

    // Called by name.
    p::ComPtr<p::IDispatch> dispatch;
    ASSERT_EQ(stitcher.query(&dispatch), p::S_OK);
    for (const auto& [name, id] : {std::pair{u"Stitch", 1}, std::pair{u"Advise", 2}, std::pair{u"Unadvise", 3}}) {
        std::u16string text(name);
        p::OLECHAR* names[] = {text.data()};
        p::DISPID got = 0;
        ASSERT_EQ(dispatch->GetIDsOfNames(p::GUID{}, names, 1, 0, &got), p::S_OK);
        EXPECT_EQ(got, id);
    }
}

TEST_F(StitcherTest, TheModuleRegistersItselfAndServesTheClassByProgId)
{
    std::string error;
    auto module = p::Module::open(QUILTMAKER_MODULE, &error);
    ASSERT_TRUE(module) << error;
    using Entry = p::HRESULT (*)();
    ASSERT_EQ(module->function<Entry>("DllRegisterServer")(), p::S_OK);
    const std::string key = "CLSID\\" + p::guid_to_string(shell::CLSID_Stitcher);
    std::string value;
    ASSERT_TRUE(p::read_classes_string(key + "\\InprocServer32", "", &value));
    EXPECT_EQ(value, std::filesystem::canonical(QUILTMAKER_MODULE).string());
    ASSERT_TRUE(p::read_classes_string(key + "\\InprocServer32", "ThreadingModel", &value));
    EXPECT_EQ(value, "Apartment");
    ASSERT_TRUE(p::read_classes_string("quiltmaker.Stitcher\\CurVer", "", &value));
    EXPECT_EQ(value, "quiltmaker.Stitcher.1");

    p::CLSID clsid{};
    ASSERT_EQ(p::clsid_from_progid("quiltmaker.Stitcher", &clsid), p::S_OK);
    EXPECT_EQ(clsid, shell::CLSID_Stitcher);
    {
        p::ComPtr<DIStitcher> stitcher;
        ASSERT_EQ(p::co_create_instance(clsid, nullptr, p::CLSCTX_INPROC_SERVER, DIStitcher::iid,
                                        stitcher.put_void()),
                  p::S_OK);
        std::string message;
        bool null_message = false;
        EXPECT_EQ(Run(stitcher.get(), DoubleUp(), message, null_message), p::S_OK) << message;
        EXPECT_TRUE(null_message);
        EXPECT_EQ(Run(stitcher.get(), "<stitch Operation=\"PagePair\"/>", message, null_message), p::E_FAIL);
        EXPECT_EQ(message, "The requested operation is not supported yet.");
    }
    ASSERT_EQ(module->function<Entry>("DllUnregisterServer")(), p::S_OK);
    EXPECT_FALSE(p::read_classes_string(key + "\\InprocServer32", "", &value));
    EXPECT_NE(p::clsid_from_progid("quiltmaker.Stitcher", &clsid), p::S_OK);
}

TEST_F(StitcherTest, TheTestDriverPrintsReportsAndTheMessage)
{
    WriteFile(Path("good.xml"), DoubleUp());
    WriteFile(Path("bad.xml"), "<stitch Operation=\"DoubleUp\"><Component/></stitch>");
    p::registry_close_store();
    const auto log = dir_ / "driver.log";
    EXPECT_EQ(p::test::run_program({STITCH_DRIVER, "--register", Path("good.xml")}, log), 0) << ReadFile(log);
    const std::string good = ReadFile(log);
    EXPECT_NE(good.find("progress 0 operation 3\n"), std::string::npos) << good;
    EXPECT_NE(good.find("result 0x00000000\n"), std::string::npos) << good;
    EXPECT_EQ(good.find("message:"), std::string::npos) << good;
    std::filesystem::remove(log);
    EXPECT_EQ(p::test::run_program({STITCH_DRIVER, Path("bad.xml")}, log), 1);
    EXPECT_NE(ReadFile(log).find("message: Component doesn't have a path attribute.\n"), std::string::npos)
        << ReadFile(log);
}

TEST_F(StitcherTest, EveryCommandTheShellWritesIsTaken)
{
    const Page templ = PatternPage(3000, 3000, 8);
    WritePage(Path("template.tif"), templ, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1200, 1200);
    for (const char* name : {"double_up.xml", "template_double_up.xml", "double_burn.xml"}) {
        std::string text = ReadFile(std::filesystem::path(SHELL_STITCH_DATA) / name);
        // The template the dialog chose is ours here.
        for (const std::string from : {"/data/t&amp;m &lt;1&gt;.tif", "/data/template.tif"}) {
            const size_t at = text.find(from);
            if (at != std::string::npos)
                text.replace(at, from.size(), Path("template.tif"));
        }
        shell::CAXMLParser parser;
        const std::string command =
            shell::CompleteStitchCommandText(parser, text, Path("page.tif"), Path("result.tif"));
        ASSERT_FALSE(command.empty()) << name;
        p::ComPtr<CStitcher> stitcher = p::make_com<CStitcher>();
        std::string message;
        bool null_message = false;
        EXPECT_EQ(Run(stitcher.get(), command, message, null_message), p::S_OK) << name << ": " << message;
        EXPECT_FALSE(ReadPage(Path("result.tif")).empty()) << name;
        std::filesystem::remove(Path("result.tif"));
    }
}

}  // namespace
}  // namespace vq::quiltmaker

/*
 * Tests the two gates through which the shell reaches outside code: the CPSI entry table with the
 * host built on it, and the QZPDF functions. Both load their library from the interpreter module
 * folder, and both answer with fixed values while it is missing or not initialised. Fake libraries
 * record the calls that arrive, so a test can tell a forwarded call from one answered by the gate
 * itself. The order is initialise, call, finalise; a second finalise reaches no library.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/interp/cpsi_entry_table.h"
#include "shell/interp/interp_host.h"
#include "shell/interp/pdf_library.h"
#include "shell/interp/tests/fake_cpsi_fixture.h"

namespace vq::shell::test {
namespace {

using BindingTest = FakeCPSIFixture;

TEST_F(BindingTest, WithoutTheLibraryNothingIsCalledAndTheShellStandsAlone)
{
    const std::filesystem::path empty = std::filesystem::path(::testing::TempDir()) / "no_interpreter";
    std::filesystem::create_directories(empty);
    CPSIEntryTable::Finalize(1);
    // The folder exists but holds no library, so Bind has nothing to open and the later calls must
    // give their own fallbacks: -1, a null host, 0.0f for the progress, and 0 for finalising what
    // never started.
    SetInterpreterModuleFolder(empty);

    EXPECT_EQ(CPSIEntryTable::Bind(), 0);
    EXPECT_EQ(CPSIEntryTable::Initialize(0, 0, 0), -1);
    EXPECT_EQ(CPSIHost::GetInstance(), nullptr);
    CPSIHost::ReleaseInstance();  // nothing to release
    EXPECT_EQ(CPSIEntryTable::StartInterpreter(nullptr), -1);
    EXPECT_EQ(CPSIEntryTable::ExecutePostScript("x", 1), -1);
    EXPECT_EQ(CPSIEntryTable::Interrupt(), -1);
    EXPECT_EQ(CPSIEntryTable::SetDisk0Prefix("/"), -1);
    EXPECT_EQ(CPSIEntryTable::AdobeTrapProgress(), 0.0f);
    EXPECT_EQ(CPSIEntryTable::Finalize(0), 0);
    EXPECT_TRUE(fake->Calls().empty());
}

TEST_F(BindingTest, ALibraryLackingAnEntryTheHostCallsIsNotLoadable)
{
    // Bind is all or nothing: a library without every needed entry gives 0, and later calls then
    // answer -1 without reaching it.
    UseFolder(VQ_FAKE_CPSI_PARTIAL_DIR);
    EXPECT_EQ(CPSIEntryTable::Bind(), 0);
    EXPECT_EQ(CPSIEntryTable::Initialize(0, 0, 0), -1);
    EXPECT_EQ(CPSIEntryTable::EndOfFile(), -1);
    EXPECT_TRUE(fake->Calls().empty());
}

TEST_F(BindingTest, EveryEntryIsBoundByItsNameInTableOrder)
{
    ASSERT_EQ(CPSIEntryTable::Bind(), 1);
    // The loop below only shows that slot i holds the symbol named kNames[i]. These four checks
    // tie enumerators to names, which a shifted enum would break.
    EXPECT_STREQ(CPSIEntryTable::kNames[CPSIEntryTable::kInitializeEx], "CPSIInitializeEx");
    EXPECT_STREQ(CPSIEntryTable::kNames[CPSIEntryTable::kSetDisk0Prefix], "CPSISetDisk0Prefix");
    EXPECT_STREQ(CPSIEntryTable::kNames[CPSIEntryTable::kAdobeTrapProgress], "AdobeTrapProgress");
    EXPECT_STREQ(CPSIEntryTable::kNames[CPSIEntryTable::kPDModelHFT], "gPDModelHFT");
    for (int i = 0; i < CPSIEntryTable::kEntryCount; ++i)
        EXPECT_EQ(CPSIEntryTable::GetEntry(CPSIEntryTable::Entry(i)), module->symbol(CPSIEntryTable::kNames[i]))
            << CPSIEntryTable::kNames[i];
}

TEST_F(BindingTest, DataEntriesHoldTheVariablesValuesReadAgainOnEveryBind)
{
    int first = 0, second = 0;
    fake->SetHFT(0, &first);
    fake->SetHFT(3, &second);
    ASSERT_EQ(CPSIEntryTable::Bind(), 1);
    EXPECT_EQ(CPSIEntryTable::GetHFT(CPSIEntryTable::kCoreHFT), &first);
    EXPECT_EQ(CPSIEntryTable::GetHFT(CPSIEntryTable::kCosHFT), nullptr);
    EXPECT_EQ(CPSIEntryTable::GetHFT(CPSIEntryTable::kPDModelHFT), &second);

    fake->SetHFT(0, &second);
    // Bind copied the variable's value, not its address, so a change in the library stays unseen
    // until the next Bind.
    EXPECT_EQ(CPSIEntryTable::GetHFT(CPSIEntryTable::kCoreHFT), &first);
    ASSERT_EQ(CPSIEntryTable::Bind(), 1);
    EXPECT_EQ(CPSIEntryTable::GetHFT(CPSIEntryTable::kCoreHFT), &second);
    // The variables point at locals of this test and are cleared before those go out of scope.
    fake->SetHFT(0, nullptr);
    fake->SetHFT(3, nullptr);
}

TEST_F(BindingTest, FinalisationCallsTheLibraryOnceAfterASuccessfulInitialisation)
{
    FakeCPSIResults results;
    // A result of 5 can be told from the 0 that a second Finalize answers without calling the
    // library.
    results.finalize = 5;
    fake->SetResults(results);
    ASSERT_EQ(CPSIEntryTable::Initialize(0, 0, 0), 0);
    EXPECT_TRUE(CPSIEntryTable::IsInitialized());
    EXPECT_EQ(CPSIEntryTable::Finalize(0), 5);
    EXPECT_FALSE(CPSIEntryTable::IsInitialized());
    EXPECT_EQ(CPSIEntryTable::Finalize(0), 0);
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"CPSIInitializeEx 0", "CPSIFinalizeEx 0"}));
    // Flag 0 keeps the library loaded.
    EXPECT_NE(CPSIEntryTable::GetEntry(CPSIEntryTable::kStartInterpreter), nullptr);
}

TEST_F(BindingTest, AFailedInitialisationIsReturnedUnchangedAndNotFinalised)
{
    FakeCPSIResults results;
    results.initialize = 7;
    fake->SetResults(results);
    EXPECT_EQ(CPSIEntryTable::Initialize(0, 0, 0), 7);
    EXPECT_FALSE(CPSIEntryTable::IsInitialized());
    EXPECT_EQ(CPSIEntryTable::Finalize(0), 0);
    EXPECT_EQ(CPSIHost::GetInstance(), nullptr);
    // The second entry comes from GetInstance, which tries to initialise again after the failure.
    // No CPSIFinalizeEx appears, as nothing was started.
    EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"CPSIInitializeEx 0", "CPSIInitializeEx 0"}));
}

class PdfGateTest : public FakeCPSIFixture {
protected:
    void SetUp() override
    {
        FakeCPSIFixture::SetUp();
        // The test opens the library itself to reach its control block. That pointer comes from
        // the library, so this handle must stay open as long as control is used, also across
        // QZPDFFinalize.
        pdf = platform::Module::open(std::filesystem::path(VQ_FAKE_CPSI_DIR) / kPdfLibraryName);
        ASSERT_TRUE(pdf);
        control = pdf->function<FakePDFControl* (*)()>("FakePDF_Control")();
        *control = {};
    }

    std::unique_ptr<platform::Module> pdf;
    FakePDFControl* control = nullptr;
};

TEST_F(PdfGateTest, ExportsCallNothingBeforeASuccessfulInitialisation)
{
    EXPECT_EQ(QZPDFFinalize(), 0);
    EXPECT_EQ(QZPDFGetPageCount(4), -1);
    EXPECT_EQ(QZPDFReleasePath(0), -1);
    control->initializeResult = 3;
    EXPECT_EQ(QZPDFInitialize(), 3);
    EXPECT_EQ(QZPDFGetPageCount(4), -1);
    EXPECT_EQ(control->calls, std::vector<std::string>{"QZPDFInitialize"});
}

TEST_F(PdfGateTest, ForwardsAfterInitialisationAndLoadsAgainAfterFinalisation)
{
    ASSERT_EQ(QZPDFInitialize(), 0);
    // The fake answers one more than its argument, so 5 shows that the 4 was passed on.
    EXPECT_EQ(QZPDFGetPageCount(4), 5);
    EXPECT_EQ(QZPDFSetPSLevel(2), 0);
    EXPECT_EQ(QZPDFFinalize(), 1);
    EXPECT_EQ(QZPDFFinalize(), 0);
    EXPECT_EQ(QZPDFGetPageCount(4), -1);
    ASSERT_EQ(QZPDFInitialize(), 0);
    EXPECT_EQ(QZPDFGetPageCount(1), 2);
    EXPECT_EQ(control->calls, (std::vector<std::string>{"QZPDFInitialize", "QZPDFGetPageCount", "QZPDFSetPSLevel",
                                                        "QZPDFFinalize", "QZPDFInitialize", "QZPDFGetPageCount"}));
}

TEST_F(PdfGateTest, WithoutTheLibraryInitialisationAnswersMinusOne)
{
    const std::filesystem::path empty = std::filesystem::path(::testing::TempDir()) / "no_pdf";
    std::filesystem::create_directories(empty);
    SetInterpreterModuleFolder(empty);
    EXPECT_EQ(QZPDFInitialize(), -1);
    EXPECT_EQ(QZPDFFinalize(), 0);
    // The test still holds the fake library open, so an empty list also shows that the gate went
    // by the folder and not by what is already loaded.
    EXPECT_TRUE(control->calls.empty());
}

TEST(ShellExports, TheEighteenPdfNamesAreExportedAndNoOutsideLibraryIsLinked)
{
    for (const char* name : kPdfLibraryNames)
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
    // The kernel lists the files mapped into the process here, so a library that was linked in
    // would show by its path.
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    for (const char* library : {"libgs.so", "libqpdf", "liblcms2"})
        EXPECT_EQ(text.str().find(library), std::string::npos) << library;
}

}  // namespace
}  // namespace vq::shell::test

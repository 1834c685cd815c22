// Binds the host to the scripted fake interpreter (or its partial variant) for a test:
// the previous binding is unloaded first, so every test starts from a library that was
// never initialised.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/module.h"
#include "shell/interp/cpsi_entry_table.h"
#include "shell/interp/module_folder.h"
#include "shell/interp/pdf_library.h"
#include "shell/interp/testing/fake_cpsi.h"

namespace vq::shell::test {

class FakeCPSIFixture : public ::testing::Test {
protected:
    void SetUp() override { UseFolder(VQ_FAKE_CPSI_DIR); }

    void TearDown() override
    {
        CPSIEntryTable::Finalize(1);
        QZPDFFinalize();
        SetInterpreterModuleFolder({});
    }

    void UseFolder(const char* folder)
    {
        CPSIEntryTable::Finalize(1);
        QZPDFFinalize();
        SetInterpreterModuleFolder(folder);
        // Our own handle keeps the fake's state while the host unloads and reloads it.
        module = platform::Module::open(std::filesystem::path(folder) / CPSIEntryTable::kLibraryName);
        ASSERT_TRUE(module);
        fake = module->function<FakeCPSIControl* (*)()>("FakeCPSI_Control")();
        fake->Reset();
    }

    std::unique_ptr<platform::Module> module;
    FakeCPSIControl* fake = nullptr;
};

}  // namespace vq::shell::test

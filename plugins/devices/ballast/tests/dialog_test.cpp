// ballast's settings dialog as the harness's dialog builder makes it from the plug-in's
// template, with the punch picture in its control 2791, offscreen.
#include <gtest/gtest.h>

#include <QLabel>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "harness/plugin_harness.h"
#include "harness/ui/plugin_dialog.h"
#include "platform/registry.h"
#include "plugins/devices/ballast/ui/punch_picture.h"

namespace vq::ballast::test {
namespace {

namespace fs = std::filesystem;

class BallastDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "vq-ballast-dialog-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        folder = name;
        ::setenv("VQ_REGISTRY", (folder / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", folder.c_str(), 1);
        platform::registry_close_store();
        ASSERT_TRUE(plugins.Create(PLUGIN_FOLDER));
        ballast = plugins.GetPlugin("ballast");
        ASSERT_TRUE(ballast);
    }
    void TearDown() override
    {
        platform::registry_close_store();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    fs::path folder;
    harness::CAPluginHarness plugins;
    harness::CAPlugin* ballast = nullptr;
};

TEST_F(BallastDialog, ThePictureFillsItsControl)
{
    harness::CAPluginDialog dialog(ballast, nullptr, 1, "Marlin 46", nullptr);
    ASSERT_TRUE(dialog.HasDefinition());
    EXPECT_EQ(dialog.GetDefinition().GetCount(), 12);
    EXPECT_EQ(dialog.GetDefinition().GetTemplate().caption, "Configure ballast (Pelbox Interface Enhanced) Plugin");
    // The plug-in's own dialog class puts the picture in, as the shell shows the dialog.
    auto* picture = qobject_cast<QLabel*>(dialog.Control(ui::PICTURE_CONTROL));
    ASSERT_NE(picture, nullptr);
    const QImage shown = picture->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), picture->size());
    // The image strip is dark, the paper around the media white.
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(90, 90, 90));
    EXPECT_EQ(shown.pixelColor(1, 1), QColor(Qt::white));

    EXPECT_FALSE(ui::ShowPunchPicture([](uint32_t) { return nullptr; }));
    // Drawn again into the control, the picture is the same.
    ASSERT_TRUE(ui::ShowPunchPicture([&](uint32_t id) { return dialog.Control(id); }));
    EXPECT_EQ(picture->pixmap().toImage(), shown);
}

}  // namespace
}  // namespace vq::ballast::test

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "failing_xml_parser.h"
#include "shell/widgets/message_box.h"
#include "shell/output/stitch_command.h"
#include "shell/output/stitch_messages.h"
#include "shell/output/ui/stitch_message_boxes.h"

namespace vq::shell::test {
namespace {

// The worker's messages wait for the user-interface thread: the worker is done before any
// box shows, and the boxes come in the order the worker raised them.
TEST(StitchMessageBoxesTest, TheWorkerPostsAndGoesOn)
{
    ui::ScriptedMessageBoxes boxes;
    ui::ShowStitchMessagesAsBoxes();
    std::thread worker([] {
        CAXMLParser parser;
        EXPECT_EQ(CompleteStitchCommandText(parser, "<stitch", "/in.tif", "/out.tif"), "");
        FailingXmlParser failing(FailingXmlParser::Text, platform::E_OUTOFMEMORY);
        EXPECT_EQ(CompleteStitchCommandText(failing, "<stitch Operation=\"DoubleUp\"/>", "/in.tif", "/out.tif"), "");
    });
    worker.join();
    EXPECT_TRUE(boxes.Shown().empty());
    QCoreApplication::processEvents();
    SetStitchMessagePoster(nullptr);
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[0].text, "XML parser could not parse the string.");
    EXPECT_EQ(boxes.Shown()[1].text.toStdString(),
              "Error 0x8007000E: " + platform::hresult_text(platform::E_OUTOFMEMORY));
}

}  // namespace
}  // namespace vq::shell::test

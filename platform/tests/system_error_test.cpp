#include "platform/system_error.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace vq::platform;

TEST(SystemError, MessagesOfWin32CodesAndHresults)
{
    EXPECT_EQ(system_message(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
    // A FACILITY_WIN32 HRESULT gives the text of its Win32 code.
    EXPECT_EQ(system_message(0x80070005), "Access is denied.");
    EXPECT_EQ(system_message(0x80004005), "Unspecified error");
    EXPECT_FALSE(system_message(0x1234567).has_value());
    EXPECT_FALSE(system_message(0x80041234).has_value());
}

TEST(SystemError, ErrnoMapsToWin32Codes)
{
    struct {
        int error;
        uint32_t code;
    } cases[] = {{ENOENT, ERROR_FILE_NOT_FOUND}, {EACCES, ERROR_ACCESS_DENIED}, {ENOSPC, ERROR_DISK_FULL},
                 {EEXIST, ERROR_ALREADY_EXISTS}, {EPIPE, ERROR_BROKEN_PIPE},    {EXDEV, ERROR_GEN_FAILURE}};
    for (const auto& c : cases)
        EXPECT_EQ(win32_error_from_errno(c.error), c.code) << c.error;
    EXPECT_EQ(errno_text(ENOENT), "No such file or directory");
}

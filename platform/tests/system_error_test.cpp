#include "platform/system_error.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <thread>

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

// The cause behind a code several errno values share, for the thread that made it.
TEST(SystemError, TheErrnoBehindASharedCodeIsKeptForItsThread)
{
    EXPECT_EQ(win32_error_from_errno(EROFS), ERROR_ACCESS_DENIED);
    EXPECT_EQ(errno_behind(ERROR_ACCESS_DENIED), EROFS);
    EXPECT_FALSE(errno_behind(ERROR_DISK_FULL).has_value());
    std::thread([] { EXPECT_FALSE(errno_behind(ERROR_ACCESS_DENIED).has_value()); }).join();
    // The errno the code's own text says: nothing to add.
    win32_error_from_errno(EACCES);
    EXPECT_FALSE(errno_behind(ERROR_ACCESS_DENIED).has_value());
    EXPECT_EQ(win32_error_from_errno(EDQUOT), ERROR_DISK_FULL);
    EXPECT_EQ(errno_behind(ERROR_DISK_FULL), EDQUOT);
    // A later code of another kind: the earlier cause is no longer behind it.
    win32_error_from_errno(EROFS);
    win32_error_from_errno(ENOENT);
    EXPECT_FALSE(errno_behind(ERROR_ACCESS_DENIED).has_value());
    EXPECT_EQ(win32_error_from_errno(EXDEV), ERROR_GEN_FAILURE);
    EXPECT_EQ(errno_behind(ERROR_GEN_FAILURE), EXDEV);
}

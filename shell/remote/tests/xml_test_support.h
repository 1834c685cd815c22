// What the XML tests share: VARIANT makers, a parsed fixture and debug-output capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/com.h"
#include "shell/remote/xml_parser.h"

namespace vq::shell::test {

inline ComVariant i4(int32_t value)
{
    return ComVariant::from_i4(value);
}
inline ComVariant text(const char* value)
{
    return ComVariant::from_text(value);
}
inline std::string ansi(const CBStr& s)
{
    return s.GetAnsi();
}
inline std::string ansi(const ComVariant& v)
{
    EXPECT_EQ(v.vt(), platform::VT_BSTR);
    return v.vt() == platform::VT_BSTR ? platform::wide_to_ansi(platform::bstr_view(v.get().bstrVal)) : "";
}

// The HRESULT `call` raises as platform::ComError; S_OK when it raises nothing.
template <class F>
platform::HRESULT raised(F call)
{
    try {
        call();
    } catch (const platform::ComError& e) {
        return e.Error();
    }
    return platform::S_OK;
}

// Debug output of the scope, as the debugger would see it.
class DebugCapture {
public:
    DebugCapture()
    {
        ::setenv("VQ_DEBUG", "1", 1);
        ::testing::internal::CaptureStderr();
    }
    ~DebugCapture()
    {
        if (!taken_)
            take();
    }
    std::string take()
    {
        taken_ = true;
        std::string text = ::testing::internal::GetCapturedStderr();
        ::unsetenv("VQ_DEBUG");
        return text;
    }

private:
    bool taken_ = false;
};

}  // namespace vq::shell::test

// Runs the built vqreg program (VQ_VQREG_PROGRAM) from a test.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace vq::platform::test {

// The program's exit code (-1 when it did not exit), with its output and errors in *output.
inline int vqreg(const std::string& arguments, std::string* output)
{
    // Appended a piece at a time: GCC 12 sees a false overflow in a chain of + (-Warray-bounds).
    std::string command = VQ_VQREG_PROGRAM;
    command += " ";
    command += arguments;
    command += " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    output->clear();
    if (!p)
        return -1;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0)
        output->append(chunk, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vq::platform::test

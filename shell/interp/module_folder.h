// Where the interpreter and PDF libraries are loaded from: the program's folder, unless
// a test names another.
#pragma once

#include <filesystem>

namespace vq::shell {

std::filesystem::path InterpreterModuleFolder();
// Empty: the program's folder again.
void SetInterpreterModuleFolder(const std::filesystem::path& folder);

}  // namespace vq::shell

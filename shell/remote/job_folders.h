// The folders that job files named by a client or a job may lie in: the registry value
// "RemoteJobFolders" (a string list under the shell's root), else the page buffer
// directory. Every caller, local or remote, is held to them.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace vq::shell {

inline constexpr char kDefaultPageBufferDirectory[] = ".\\PageBuff\\";

// The listed folders, absolute, links resolved; relative entries are taken under `base`
// (the shell's working folder).
std::vector<std::filesystem::path> GetJobFolders(const std::filesystem::path& base);

// Whether the path, made absolute under `base` with its links resolved, lies inside one
// of the folders.
bool IsInJobFolders(std::string_view path, const std::filesystem::path& base);
bool IsInJobFolders(std::string_view path);  // under the current folder

}  // namespace vq::shell

// A file on either side of a rezedi link: a local file opened with the C library, or one a
// server holds, read and written through a client by the `read` and `write` built-ins.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace vq::rezedi {

class RezediClient;

// Mode bits.
inline constexpr int32_t kFileWrite = 1;
inline constexpr int32_t kFileText = 2;
// Bytes moved by one call of a transfer.
inline constexpr int32_t kTransferPiece = 1024;

class RezediFile {
public:
    // An empty name takes the second name. With a client the file is the server's, unless
    // it names a path on this very host; a local path is opened at once in the mode.
    RezediFile(const char* name, RezediClient* client, const char* secondName, int32_t mode);
    ~RezediFile();
    RezediFile(const RezediFile&) = delete;
    RezediFile& operator=(const RezediFile&) = delete;

    // Bytes read or written, or below 0.
    int32_t Read(char* buffer, int32_t count);
    int32_t Write(const char* buffer, int32_t count);
    // Once per object: a network file copied to or from the local path (the second name
    // by default) in pieces; the path it can be used at, or nothing.
    std::optional<std::string> Transfer(const char* path = nullptr);

    const std::string& Name() const { return name_; }
    // Set when the file can be opened here.
    const std::optional<std::string>& LocalPath() const { return localPath_; }
    bool IsOpen() const { return file_ != nullptr; }
    // Reached through a client.
    bool Remote() const { return client_ != nullptr; }
    int32_t Position() const { return position_; }

private:
    std::string remoteHost_;
    std::string localHost_;
    std::string name_;
    std::optional<std::string> localPath_;
    std::optional<std::string> secondName_;
    FILE* file_ = nullptr;
    int32_t position_ = 0;
    bool write_ = false;
    bool text_ = false;
    int16_t transfers_ = 0;
    RezediClient* client_ = nullptr;
};

// A file for a client (through `handle` of the service `function`), or, without a client,
// the local file at the path.
std::unique_ptr<RezediFile> RezediOpenFile(RezediClient* client, int32_t function, const char* path, int32_t mode);

}  // namespace vq::rezedi

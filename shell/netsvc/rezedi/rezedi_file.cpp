/*
 * Reads and writes one named file, either directly through stdio or by calls to a remote server.
 * The constructor makes the choice by comparing the client's two host names, and Read and Write
 * then follow it. Transfer moves a whole file in pieces through these two methods. Remote calls
 * borrow the client's argument slots and put the former contents back; the client is not owned.
 */
#include "shell/netsvc/rezedi/rezedi_file.h"

#include <cstring>

#include "shell/netsvc/rezedi/zqn_client.h"

namespace vq::rezedi {

namespace {

// A failed call never passes for a count: a level-3 server sends a handler's failure as
// status 1.
int32_t Result(int32_t status, int32_t value)
{
    // Any failure comes out negative, so status 1 becomes -1 and cannot be taken for one byte.
    if (status == 0)
        return value;
    return status > 0 ? -status : status;
}

}  // namespace

RezediFile::RezediFile(const char* name, RezediClient* client, const char* secondName, int32_t mode)
    : name_(name && *name ? name : (secondName ? secondName : "")),
      write_((mode & kFileWrite) != 0),
      text_((mode & kFileText) != 0),
      client_(client)
{
    if (secondName && *secondName)
        secondName_ = secondName;
    if (client) {
        remoteHost_ = client->Host();
        localHost_ = client->LocalHost();
    }
    // Without a client both host names are empty and therefore equal, so the file is local. If
    // opening fails, localPath_ is still set while file_ stays null.
    if (!name_.empty() && name_[0] != ' ' && remoteHost_ == localHost_) {
        localPath_ = name_;
        file_ = std::fopen(name_.c_str(), write_ ? (text_ ? "w" : "wb") : (text_ ? "r" : "rb"));
    }
}

RezediFile::~RezediFile()
{
    if (file_)
        std::fclose(file_);
}

int32_t RezediFile::Read(char* buffer, int32_t count)
{
    if (name_.empty() || write_ || !buffer || count < 0)
        return -1;
    if (file_)
        return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), file_));
    if (!client_)
        return -1;
    // The caller may have its own arguments in these slots, so they are saved before being
    // overwritten and restored on failure as well.
    auto saved = client_->SaveSlots();
    client_->args[0] = position_;
    client_->args[1] = 0;
    client_->args[2] = count;
    client_->args[3] = text_ ? 1 : 0;
    client_->strings[0] = name_.c_str();
    int32_t status = client_->Execute(kFnRead, MakeSignature(4, 1, 0, 0, 0, 0, 0), buffer, count);
    int32_t result = Result(status, client_->ReplyValue);
    // The position advances by the bytes received, so a short read goes on at the right place.
    if (result >= 0)
        position_ += result;
    client_->RestoreSlots(saved);
    return result;
}

int32_t RezediFile::Write(const char* buffer, int32_t count)
{
    if (name_.empty() || !write_ || !buffer || count < 0)
        return -1;
    if (file_)
        return static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_));
    if (!client_)
        return -1;
    auto saved = client_->SaveSlots();
    client_->args[0] = position_;
    client_->args[1] = 0;
    client_->args[2] = text_ ? 1 : 0;
    client_->strings[0] = name_.c_str();
    client_->bstring = reinterpret_cast<const unsigned char*>(buffer);
    client_->bstringLength = count;
    int32_t status = client_->Execute(kFnWrite, MakeSignature(3, 1, 1, 0, 0, 0, 0));
    int32_t result = Result(status, client_->ReplyValue);
    if (result >= 0)
        position_ += count;
    client_->RestoreSlots(saved);
    return result;
}

std::optional<std::string> RezediFile::Transfer(const char* path)
{
    // The counter rises even when the call fails, so an object gets one attempt only.
    if (transfers_++ > 0 || name_.empty())
        return std::nullopt;
    std::string local = path && *path ? path : secondName_.value_or("");
    // A file on this machine needs no copying; only a path is handed back.
    if (localPath_)
        return write_ ? local : *localPath_;
    if (local.empty())
        return std::nullopt;
    // The modes are the reverse of the constructor's: for a remote write the local file is the
    // source.
    FILE* copy = std::fopen(local.c_str(), write_ ? (text_ ? "r" : "rb") : (text_ ? "w" : "wb"));
    if (!copy)
        return std::nullopt;
    char piece[kTransferPiece];
    bool whole = true;
    if (write_) {
        for (size_t n; (n = std::fread(piece, 1, sizeof piece, copy)) > 0;)
            if (Write(piece, static_cast<int32_t>(n)) < 0) {
                whole = false;
                break;
            }
    } else {
        // Zero ends the copy normally, while a negative count or a short local write breaks it
        // off.
        for (int32_t n; (n = Read(piece, kTransferPiece)) != 0;) {
            if (n < 0 || std::fwrite(piece, 1, static_cast<size_t>(n), copy) != static_cast<size_t>(n)) {
                whole = false;
                break;
            }
        }
    }
    // Buffered data may reach the disk only on closing, so a failure here also spoils the copy.
    if (std::fclose(copy) != 0)
        whole = false;
    if (!whole)
        return std::nullopt;
    return write_ ? name_ : local;
}

std::unique_ptr<RezediFile> RezediOpenFile(RezediClient* client, int32_t function, const char* path, int32_t mode)
{
    if (client)
        return client->RemoteFileHandle(function, path, mode);
    return std::make_unique<RezediFile>(path, nullptr, path, mode);
}

}  // namespace vq::rezedi

// A double run as a program on "another host": 127.0.0.1 under a hosts-table name, with
// a registry and a certificate of its own (beta), and this process as alpha. Certificates
// are made for the run; the folder goes with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/rpc/access_list.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_certificates.h"

// Handed to posix_spawn, so the child inherits the variables as they are set at that moment;
// start() relies on this.
extern char** environ;

namespace vq::doubles::test {

// One process works with two registry files by opening one at a time, and environment variables
// decide which one is ours. That state is process-wide, so two of these objects must not be alive
// at once in the same process. Set up access with grant() or on_server(), then call start().
class RemoteDouble {
public:
    explicit RemoteDouble(const std::string& name)
    {
        // The process id keeps test processes that run side by side apart; a folder left behind
        // under the same id is removed first.
        dir_ = std::filesystem::temp_directory_path() / ("vq-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::create_directories(dir_ / "certs");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        ::setenv("VQ_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", (dir_ / "data").c_str(), 1);
        ::setenv("VQ_REGISTRY", (dir_ / "client.db").c_str(), 1);
        // A store opened earlier would belong to another path, so it is closed before the client
        // settings are written.
        platform::registry_close_store();
        certificates_ = std::make_unique<platform::test::TestCertificates>(dir_ / "certs");
        use_tls_files(certificates_->files("alpha"));
        on_server([&] { use_tls_files(certificates_->files("beta")); });
    }
    ~RemoteDouble()
    {
        // Our own connections are shut down before the child is killed, and the store is closed
        // before the folder that holds its file is deleted.
        platform::rpc::shutdown();
        stop();
        platform::registry_close_store();
        ::unsetenv("VQ_REGISTRY");
        std::filesystem::remove_all(dir_);
    }

    const std::filesystem::path& dir() const { return dir_; }
    static std::string subject(const std::string& name) { return platform::test::TestCertificates::subject(name); }

    // Runs `edit` on the double's registry, then comes back to ours.
    template <class Edit>
    void on_server(Edit edit)
    {
        // A failed ASSERT returns from this function only: the edit is skipped and the test marked
        // as failed, but the caller goes on.
        ASSERT_EQ(platform::registry_open_store(dir_ / "server.db"), platform::ERROR_SUCCESS);
        edit();
        // Our store is not reopened here. The next registry use opens it again through
        // VQ_REGISTRY, which must therefore name client.db whenever this returns.
        platform::registry_close_store();
    }
    void grant(const platform::CLSID& clsid, uint32_t rights)
    {
        // Rights are given to alpha's certificate subject, the identity under which this process
        // connects.
        on_server([&] { ASSERT_EQ(platform::rpc::set_access_rights(clsid, subject("alpha"), rights), platform::S_OK); });
    }

    // Starts `program` with `args` (it prints "listening PORT") and enters it as `host`.
    // With `commands`, its stdin is a pipe that command() writes to.
    void start(const std::string& program, std::vector<std::string> args, const std::string& host,
               bool commands = false)
    {
        // The program name goes in first as argv[0]. The argv pointers refer into these strings,
        // so args must not change after they are collected.
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output goes to a file that wait_for_port() and command() read. Truncating it
        // keeps the "listening" line of an earlier start from being taken for the new one.
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        int pipe_ends[2] = {-1, -1};
        if (commands) {
            // With O_CLOEXEC the child keeps only the copy on descriptor 0. If it inherited the
            // write end too, it would never see the end of its input.
            ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
        }
        ::setenv("VQ_REGISTRY", (dir_ / "server.db").c_str(), 1);
        // VQ_REGISTRY names server.db just for the spawn, so the child opens that file, and is set
        // back right after for this process.
        ASSERT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        ::setenv("VQ_REGISTRY", (dir_ / "client.db").c_str(), 1);
        posix_spawn_file_actions_destroy(&actions);
        if (commands) {
            ::close(pipe_ends[0]);
            commands_ = pipe_ends[1];
            answers_ = 1;  // the "listening" line
        }
        uint16_t port = wait_for_port();
        ASSERT_NE(port, 0) << program << " did not start listening";
        set_text(platform::rpc::kHostsKey, host, "127.0.0.1:" + std::to_string(port));
    }
    // Sends one control line and waits for its answer: true for "ok".
    bool command(const std::string& line)
    {
        std::string sent = line + "\n";
        if (commands_ < 0 || ::write(commands_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
            return false;
        // Counts the output lines expected so far. The first command raises it from 1 to 2 and so
        // reads lines[1], the one after "listening".
        ++answers_;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(dir_ / "server.out");
            std::vector<std::string> lines;
            for (std::string l; std::getline(in, l);)
                lines.push_back(l);
            if (lines.size() >= answers_)
                return lines[answers_ - 1] == "ok";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The counter stays raised after a timeout, so a late answer is not mistaken for the
        // answer to the next command.
        return false;
    }
    void stop()
    {
        // Both handles are reset once released, so the destructor can call this again after a test
        // already has. Waiting after SIGKILL reaps the child.
        if (commands_ >= 0) {
            ::close(commands_);
            commands_ = -1;
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // The program's end: its exit code, or -1 when it still runs after `limit`.
    int wait_exit(std::chrono::milliseconds limit)
    {
        auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            // Once the child is reaped its id may be reused by the system, so pid_ is cleared to
            // keep stop() from killing a stranger.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // An end by signal is reported the way shells do it: SIGKILL, 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // A new object of `clsid` on `host`, asked for `iid`.
    platform::HRESULT create(const char16_t* host, const platform::CLSID& clsid, const platform::IID& iid,
                             void** object)
    {
        platform::COSERVERINFO info{};
        info.pwszName = const_cast<char16_t*>(host);
        // One interface is asked for, so a single entry is enough; on failure the caller's pointer
        // is set to null.
        platform::MULTI_QI qi{&iid, nullptr, platform::S_OK};
        platform::HRESULT hr =
            platform::co_create_instance_ex(clsid, nullptr, platform::CLSCTX_REMOTE_SERVER, &info, 1, &qi);
        *object = platform::succeeded(hr) ? qi.pItf : nullptr;
        return hr;
    }

    static void set_text(const std::string& path, const std::string& name, const std::string& value)
    {
        platform::RegKey key;
        ASSERT_EQ(platform::reg_create_key(platform::HKEY_LOCAL_MACHINE, path, platform::KEY_ALL_ACCESS, &key),
                  platform::ERROR_SUCCESS);
        // The size of a REG_SZ value includes the terminator, so "abc" is stored with 4 bytes.
        ASSERT_EQ(platform::reg_set_value(key, name, platform::REG_SZ, value.c_str(),
                                          static_cast<uint32_t>(value.size() + 1)),
                  platform::ERROR_SUCCESS);
        platform::reg_close_key(key);
    }

private:
    static void use_tls_files(const platform::net::TlsFiles& files)
    {
        // Writes to whichever store is open, which is how the constructor uses it for alpha
        // directly and for beta inside on_server().
        set_text(platform::net::kTlsKey, "CA", files.ca);
        set_text(platform::net::kTlsKey, "Certificate", files.certificate);
        set_text(platform::net::kTlsKey, "Key", files.key);
    }
    uint16_t wait_for_port()
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(dir_ / "server.out");
            std::string word;
            unsigned port = 0;
            if (in >> word >> port && word == "listening")
                return static_cast<uint16_t>(port);
            // A child that has already ended is noticed here, so a failed start returns 0 at once
            // and does not use up the 20 seconds.
            if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

    std::filesystem::path dir_;
    std::unique_ptr<platform::test::TestCertificates> certificates_;
    // Holds -1 when there is no child to signal or wait for; stop(), wait_exit() and
    // wait_for_port() set it back once they have reaped one.
    pid_t pid_ = -1;
    int commands_ = -1;
    size_t answers_ = 0;
};

}  // namespace vq::doubles::test

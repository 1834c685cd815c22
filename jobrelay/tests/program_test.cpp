// The jobrelay program as the shell meets it: registered by its switches, started by COM
// when a publisher asks for the naming service, called over TCP by independent clients
// (Python; Java where a JDK is installed) on the port its settings give (a free one of this
// run's own), and ended when the publisher withdraws its name.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "jobrelay/jobrelay_lib.h"
#include "jobrelay/moniker_names.h"
#include "jobrelay/registration_rows.h"
#include "platform/com/activation.h"
#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/com/rpc/local_server.h"
#include "platform/net/socket.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/free_port.h"
#include "gateway_client.h"
#include "state_object.h"

extern char** environ;

namespace vq::jobrelay {
namespace {

using namespace vq::platform;

// A child process, optionally with its standard output on a pipe.
class Child {
public:
    Child(std::vector<std::string> args, bool capture = false)
    {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (capture && ::pipe(fds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            posix_spawn_file_actions_addclose(&actions, fds[1]);
        }
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (fds[1] >= 0)
            ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }

    // The exit code, or nothing when it did not end within `seconds`.
    std::optional<int> wait(int seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            else
                ::poll(nullptr, 0, 10);
        }
        return status_;
    }

    // Everything it writes until it closes its output (30 s at most between two reads).
    std::string output()
    {
        std::string text;
        char buffer[4096];
        for (;;) {
            pollfd p{out_, POLLIN, 0};
            ssize_t n = ::poll(&p, 1, 30000) > 0 ? ::read(out_, buffer, sizeof buffer) : 0;
            if (n <= 0)
                return text;
            text.append(buffer, static_cast<size_t>(n));
        }
    }

    // The next line of its output ("" when none came within 30 s).
    std::string line()
    {
        std::string text;
        char c;
        while (true) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n')
                return text;
            text += c;
        }
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::optional<int> status_;
};

bool process_alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    return stat >> pid_text >> name >> state && state != "Z";
}

bool ends_within(pid_t pid, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ::poll(nullptr, 0, 20);
    }
    return true;
}

bool key_exists(const std::string& key)
{
    RegKey handle;
    if (reg_open_key(HKEY_CLASSES_ROOT, key, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    reg_close_key(handle);
    return true;
}

std::string read_text(const std::string& key, const std::string& name)
{
    RegKey handle;
    if (reg_open_key(HKEY_CLASSES_ROOT, key, KEY_READ, &handle) != ERROR_SUCCESS)
        return "<no key>";
    uint32_t type = 0;
    std::vector<uint8_t> data;
    std::string out = "<no value>";
    if (reg_query_value(handle, name, &type, &data) == ERROR_SUCCESS) {
        out.assign(data.begin(), data.end());
        if (!out.empty() && out.back() == '\0')
            out.pop_back();
    }
    reg_close_key(handle);
    return out;
}

// Calls a method by name with its arguments in order.
HRESULT invoke(IDispatch* object, const char* method, std::vector<const VARIANT*> args)
{
    std::u16string wide = ansi_to_wide(method);
    OLECHAR* names[] = {wide.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID{}, names, 1, 2048, &id);
    if (failed(hr))
        return hr;
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it)
        reversed.push_back(**it);
    DISPPARAMS params{reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    hr = object->Invoke(id, IID{}, 2048, DISPATCH_METHOD, &params, &result, &exception, nullptr);
    VariantClear(&result);
    clear_excepinfo(&exception);
    return hr;
}

TEST(JobrelayProgram, RegistrationSwitchesWriteAndRemoveTheSixtyRows)
{
    const std::string program = VQ_JOBRELAY;
    Child reg({program, "-regserver"});
    ASSERT_EQ(reg.wait(30), 0);
    const auto& rows = broker_registration().rows();
    ASSERT_EQ(rows.size(), 60u);
    for (const RegistrationRow& row : rows) {
        SCOPED_TRACE(row.key + " " + row.value_name);
        ASSERT_TRUE(key_exists(row.key));
        if (row.type == REG_SZ) {
            EXPECT_EQ(read_text(row.key, row.value_name), row.data == "%MODULE%" ? program : row.data);
        }
    }
    // vqreg lists every value row and the two keys of their own.
    Child exported({VQ_VQREG, "export", "HKCR"}, true);
    std::string text = exported.output();
    int values = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        if (line.rfind("@=", 0) == 0 || line.rfind("\"", 0) == 0)
            ++values;
        at = end == std::string::npos ? text.size() : end + 1;
    }
    EXPECT_EQ(exported.wait(30), 0);
    EXPECT_EQ(values, 58);

    Child unreg({program, "/UnRegServer"});
    ASSERT_EQ(unreg.wait(30), 0);
    for (const RegistrationRow& row : rows)
        EXPECT_FALSE(key_exists(row.key)) << row.key;
}

// An independent gateway client: its command line before the port and the object's name.
struct GatewayClientProgram {
    std::string name;
    std::vector<std::string> command;
};

void PrintTo(const GatewayClientProgram& client, std::ostream* out)
{
    *out << client.name;
}

std::vector<GatewayClientProgram> gateway_client_programs()
{
    std::vector<GatewayClientProgram> clients = {{"Python", {VQ_PYTHON, VQ_GATEWAY_CLIENT}}};
#ifdef VQ_JAVA
    clients.push_back({"Java", {VQ_JAVA, "-cp", VQ_JAVA_CLASSES, "GatewayClient"}});
#endif
    return clients;
}

class JobrelayClients : public testing::TestWithParam<GatewayClientProgram> {};

// The publisher is this process: it creates CNsAccess (COM starts jobrelay), publishes
// an object, fires its advised sink, and withdraws it.
TEST_P(JobrelayClients, APublishedObjectIsCalledByNameOverTcpUntilItIsWithdrawn)
{
    ASSERT_EQ(Child({VQ_JOBRELAY, "/RegServer"}).wait(30), 0);
    uint32_t port = platform::test::free_port();
    RegKey settings;
    ASSERT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Jobrelay", KEY_ALL_ACCESS, &settings), ERROR_SUCCESS);
    ASSERT_EQ(reg_set_value(settings, "GatewayPort", REG_DWORD, &port, sizeof port), ERROR_SUCCESS);
    reg_close_key(settings);
    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    rpc::co_initialize_security(0, 0);
    TypeLibraryRegistration library(JOBRELAYLib);
    rpc::register_remote_interface(interface_info<IObjectStateSink>());
    rpc::register_remote_interface(interface_info<IObjectState>());
    rpc::register_remote_interface(interface_info<INsAccess>());

    // The naming service is reached through its IDispatch, by name, as the shell does.
    ComPtr<IDispatch> access;
    ASSERT_EQ(co_create_instance(CLSID_CNsAccess, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, access.put_void()),
              S_OK);
    std::optional<pid_t> broker = rpc::live_class_server(CLSID_CNsAccess);
    ASSERT_TRUE(broker);
    // A broker left behind by a failure would hold this test's output open.
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            if (process_alive(pid))
                ::kill(pid, SIGKILL);
        }
    } reaper{*broker};

    std::string name;
    ASSERT_EQ(moniker_name("", test::StateObject::kClass, "RipState", &name), S_OK);
    auto object = make_com<test::StateObject>();
    test::Var alias(name);
    test::Var published;
    published.v.vt = VT_UNKNOWN;
    published.v.punkVal = static_cast<IObjectState*>(object.get());
    published.v.punkVal->AddRef();
    EXPECT_EQ(invoke(access.get(), "Rebind", {&alias.v, &published.v}), S_OK);

    // A second start hands over to the first and ends.
    EXPECT_EQ(Child({VQ_JOBRELAY}).wait(30), 0);
    EXPECT_TRUE(process_alive(*broker));

    std::vector<std::string> command = GetParam().command;
    command.insert(command.end(), {std::to_string(port), name});
    Child client(command, true);
    std::string line = client.line();
    EXPECT_EQ(line, "advised");
    if (line == "advised") {
        test::Var names("Speed"), values(42);
        EXPECT_EQ(object->fire(names.v, values.v), S_OK);
        EXPECT_EQ(client.line(), "ok");
    }
    EXPECT_EQ(client.wait(30), 0);

    EXPECT_EQ(invoke(access.get(), "Unbind", {&alias.v}), S_OK);
    EXPECT_TRUE(ends_within(*broker, 30));
    object->Unadvise(7);
    access = {};
    rpc::shutdown();
}

INSTANTIATE_TEST_SUITE_P(JobrelayProgram, JobrelayClients, testing::ValuesIn(gateway_client_programs()),
                         [](const auto& client) { return client.param.name; });

}  // namespace
}  // namespace vq::jobrelay

// A network service as peers from other hosts meet it: a private registry whose TLS
// configuration is the "alpha" certificate, TLS clients with any of the test certificates,
// the refusal log, and this host's own address other than the loopback to listen on
// (a host without one cannot run these tests: they skip).
#pragma once

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "platform/net/peer_rights.h"
#include "platform/net/tls.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_certificates.h"
#include "platform/tests/test_support.h"

namespace vq::platform::test {

class TlsServiceFixture {
public:
    TlsServiceFixture() : certificates_(folder_.path())
    {
        if (const char* before = std::getenv("VQ_REGISTRY"))
            registry_before_ = before;
        ::setenv("VQ_REGISTRY", (folder_ / "registry.db").c_str(), 1);
        registry_close_store();
        net::TlsFiles files = certificates_.files("alpha");
        RegKey key;
        EXPECT_EQ(reg_create_key(HKEY_LOCAL_MACHINE, net::kTlsKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        for (auto [name, value] : {std::pair{"CA", files.ca.string()}, {"Certificate", files.certificate.string()},
                                   {"Key", files.key.string()}})
            EXPECT_EQ(reg_set_value(key, name, REG_SZ, value.c_str(), static_cast<uint32_t>(value.size() + 1)),
                      ERROR_SUCCESS);
        reg_close_key(key);
        net::set_tls_refusal_log([this](const std::string& line) {
            std::lock_guard hold(lock_);
            log_.push_back(line);
        });
    }
    ~TlsServiceFixture()
    {
        net::set_tls_refusal_log(nullptr);
        registry_close_store();
        if (registry_before_.empty())
            ::unsetenv("VQ_REGISTRY");
        else
            ::setenv("VQ_REGISTRY", registry_before_.c_str(), 1);
    }

    // The first IPv4 address of this host other than the loopback; empty when none.
    static std::string outside_address()
    {
        ifaddrs* all = nullptr;
        if (::getifaddrs(&all) != 0)
            return {};
        std::string found;
        for (ifaddrs* a = all; a && found.empty(); a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            if (std::string(text).rfind("127.", 0) != 0)
                found = text;
        }
        ::freeifaddrs(all);
        return found;
    }

    static std::string subject(const std::string& name) { return TestCertificates::subject(name); }

    // A TLS connection to address:port as the peer `name` (ca, alpha, beta, stranger, old,
    // forged); null when it cannot be made. With TLS 1.3 a refused client learns it on its
    // first read.
    std::unique_ptr<net::TlsChannel> connect(const std::string& address, uint16_t port, const std::string& name)
    {
        std::string error;
        auto context = net::TlsContext::create(certificates_.files(name), net::TlsRole::Client, &error);
        EXPECT_TRUE(context) << error;
        net::Socket socket = net::tcp_connect(address, port, 5000);
        if (!context || !socket)
            return nullptr;
        return net::TlsChannel::open(context, std::move(socket), 5000, &error);
    }

    static void grant(const std::string& list, const std::string& name, uint32_t rights)
    {
        ASSERT_EQ(net::set_listed_rights(list, subject(name), rights), ERROR_SUCCESS);
    }

    // Whether a refusal line holding `text` is logged within 5 s (the service may log it
    // after its peer saw the connection end).
    bool logged(const std::string& text)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        do {
            {
                std::lock_guard hold(lock_);
                for (const std::string& line : log_)
                    if (line.find(text) != std::string::npos)
                        return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

private:
    TempDir folder_;
    TestCertificates certificates_;
    std::string registry_before_;
    std::mutex lock_;
    std::vector<std::string> log_;
};

}  // namespace vq::platform::test

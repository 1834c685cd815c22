// Certificates made for a test run (never stored in the repository): an authority, peers
// it signs, and the peers a host must refuse: one signed by an authority nobody trusts,
// one out of date, and one that names our authority as issuer but was signed by another.
// Every peer runs on this host: its certificate names "localhost" and this host's
// addresses, and its key is readable by its owner only.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "platform/net/tls.h"

namespace vq::platform::test {

class TestCertificates {
public:
    // Writes <name>.pem and <name>.key into `folder` for ca, alpha, beta, stranger (signed by
    // the untrusted authority "rogue"), old (expired an hour ago) and forged.
    explicit TestCertificates(const std::filesystem::path& folder) : folder_(folder)
    {
        EVP_PKEY* ca_key = make_key();
        X509* ca = make("CN=Test Authority,O=Vq Test", ca_key, nullptr, ca_key, 0, 86400, true);
        EVP_PKEY* rogue_key = make_key();
        X509* rogue = make("CN=Rogue Authority,O=Vq Test", rogue_key, nullptr, rogue_key, 0, 86400, true);
        save("ca", ca, ca_key);
        save("rogue", rogue, rogue_key);
        leaf("alpha", ca, ca_key, 0, 86400);
        leaf("beta", ca, ca_key, 0, 86400);
        leaf("stranger", rogue, rogue_key, 0, 86400);
        leaf("old", ca, ca_key, -86400, -3600);
        leaf("forged", ca, rogue_key, 0, 86400);
        X509_free(ca);
        X509_free(rogue);
        EVP_PKEY_free(ca_key);
        EVP_PKEY_free(rogue_key);
    }

    // The files of one peer, trusting our authority.
    net::TlsFiles files(const std::string& name) const
    {
        return {folder_ / "ca.pem", folder_ / (name + ".pem"), folder_ / (name + ".key")};
    }
    static std::string subject(const std::string& name) { return "CN=" + name + ",O=Vq Test"; }

private:
    static EVP_PKEY* make_key() { return EVP_EC_gen("P-256"); }

    static void add_extension(X509* certificate, X509* issuer, int nid, const char* value)
    {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }

    // subject "CN=..,O=..", signed by signer_key; issuer null: self-signed.
    X509* make(const std::string& subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* signer_key, long from, long to,
               bool authority)
    {
        X509* certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial_);
        X509_gmtime_adj(X509_getm_notBefore(certificate), from);
        X509_gmtime_adj(X509_getm_notAfter(certificate), to);
        X509_NAME* name = X509_NAME_new();
        std::string o = subject.substr(subject.find(",O=") + 3);
        std::string cn = subject.substr(3, subject.find(",O=") - 3);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(o.c_str()), -1,
                                   -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0);
        X509_set_subject_name(certificate, name);
        X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
        X509_NAME_free(name);
        X509_set_pubkey(certificate, key);
        add_extension(certificate, issuer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
        add_extension(certificate, issuer, NID_subject_key_identifier, "hash");
        if (authority)
            add_extension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
        else
            add_extension(certificate, issuer, NID_subject_alt_name, host_names().c_str());
        X509_sign(certificate, signer_key, EVP_sha256());
        return certificate;
    }

    void leaf(const std::string& name, X509* issuer, EVP_PKEY* signer_key, long from, long to)
    {
        EVP_PKEY* key = make_key();
        X509* certificate = make(subject(name), key, issuer, signer_key, from, to, false);
        save(name, certificate, key);
        X509_free(certificate);
        EVP_PKEY_free(key);
    }

    // "DNS:localhost" and every address of this host, as a subjectAltName value.
    static std::string host_names()
    {
        std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
        ifaddrs* all = nullptr;
        if (::getifaddrs(&all) != 0)
            return names;
        for (ifaddrs* a = all; a; a = a->ifa_next) {
            if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6))
                continue;
            char text[INET6_ADDRSTRLEN] = {};
            const void* bytes = a->ifa_addr->sa_family == AF_INET
                                    ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr)
                                    : &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
            ::inet_ntop(a->ifa_addr->sa_family, bytes, text, sizeof text);
            if (std::string(text) != "127.0.0.1" && std::string(text) != "::1" && !std::strchr(text, '%'))
                names += std::string(",IP:") + text;
        }
        ::freeifaddrs(all);
        return names;
    }

    void save(const std::string& name, X509* certificate, EVP_PKEY* key)
    {
        FILE* pem = std::fopen((folder_ / (name + ".pem")).c_str(), "w");
        const std::filesystem::path key_path = folder_ / (name + ".key");
        FILE* secret = std::fopen(key_path.c_str(), "w");
        if (secret)
            ::fchmod(::fileno(secret), 0600);
        if (!pem || !secret || PEM_write_X509(pem, certificate) != 1 ||
            PEM_write_PrivateKey(secret, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
            std::abort();
        std::fclose(pem);
        std::fclose(secret);
    }

    std::filesystem::path folder_;
    long serial_ = 0;
};

}  // namespace vq::platform::test

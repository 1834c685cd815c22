/*
 * Checks a typed name against a list of hashes in the registry. engineer_hash turns the name into
 * lower-case hex, stored_hashes brings the stored list into the same form, and the two are
 * compared as plain strings. The list is read again on each check, so a changed setting counts
 * from the next call.
 */
#include "tools/cardcheck/engineer_lock.h"

#include "platform/registry.h"
#include "tools/cardcheck/card_settings.h"

#include <algorithm>
#include <cctype>
#include <openssl/evp.h>
#include <vector>

namespace vq::cardcheck {

namespace p = vq::platform;

namespace {

std::vector<std::string> stored_hashes()
{
    std::vector<std::string> hashes;
    p::RegKey key;
    if (p::reg_open_key(p::HKEY_LOCAL_MACHINE, CARDCHECK_KEY, p::KEY_READ, &key) != 0)
        return hashes;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (p::reg_query_value(key, ENGINEERS_VALUE, &type, &data) == 0 && type == p::REG_SZ) {
        // The text ends at the first zero byte, or at the end of the data when there is none.
        std::string text(data.begin(), std::find(data.begin(), data.end(), uint8_t{0}));
        size_t start = 0;
        while (start <= text.size()) {
            // The last piece has no ';' after it: find gives npos, min turns that into the text's
            // size, and start then passes the end and stops the loop. " AB ;;cd" yields "ab" and
            // "cd".
            const size_t end = std::min(text.find(';', start), text.size());
            std::string hash = text.substr(start, end - start);
            hash.erase(std::remove_if(hash.begin(), hash.end(), [](unsigned char c) { return std::isspace(c); }),
                       hash.end());
            std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return std::tolower(c); });
            if (!hash.empty())
                hashes.push_back(hash);
            start = end + 1;
        }
    }
    p::reg_close_key(key);
    return hashes;
}

}  // namespace

std::string engineer_hash(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(lower.data(), lower.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string text;
    // The high half of each byte comes first, so 0xA7 becomes "a7"; the 32 bytes of SHA-256 give
    // 64 characters.
    for (unsigned int i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

bool engineers_set()
{
    return !stored_hashes().empty();
}

bool engineer_accepted(std::string_view typed)
{
    // The length is counted in bytes, and the name is not trimmed, so a trailing blank makes a
    // different hash.
    if (typed.empty() || typed.size() > ENGINEER_NAME_MAX)
        return false;
    const auto hashes = stored_hashes();
    return std::find(hashes.begin(), hashes.end(), engineer_hash(typed)) != hashes.end();
}

}  // namespace vq::cardcheck

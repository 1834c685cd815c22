#include "jbigkit_peer.h"

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <cstring>

namespace vq::kz::testing {

std::vector<uint8_t> jbigkit_encode(const TestPage& page, unsigned long l0, int options)
{
    const size_t packed = (static_cast<size_t>(page.width) + 7) / 8;
    // jbigkit takes a non-const plane of packed lines. With one-line stripes jbigkit 2.1
    // reads the line above the image for the second stripe's template: the copy has white
    // lines there. Packed pages in longer stripes (the benchmark's) are taken as they are.
    std::vector<uint8_t> copy;
    unsigned char* plane = const_cast<unsigned char*>(page.bits.data());
    if (l0 < 2 || page.stride != static_cast<int>(packed)) {
        copy.assign((2 + static_cast<size_t>(page.height)) * packed, 0);
        for (int y = 0; y < page.height; ++y)
            std::memcpy(&copy[(2 + static_cast<size_t>(y)) * packed], page.row(y), packed);
        plane = copy.data() + 2 * packed;
    }
    unsigned char* planes[1] = {plane};
    std::vector<uint8_t> out;
    jbg_enc_state state;
    jbg_enc_init(
        &state, static_cast<unsigned long>(page.width), static_cast<unsigned long>(page.height), 1, planes,
        [](unsigned char* start, size_t length, void* file) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(file);
            bytes->insert(bytes->end(), start, start + length);
        },
        &out);
    jbg_enc_options(&state, 0, options, l0, 0, 0);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    return out;
}

std::optional<TestPage> jbigkit_decode(const std::vector<uint8_t>& bie)
{
    jbg_dec_state state;
    jbg_dec_init(&state);
    std::vector<uint8_t> data = bie;
    size_t used = 0;
    int result = jbg_dec_in(&state, data.data(), data.size(), &used);
    std::optional<TestPage> page;
    if (result == JBG_EOK) {
        page = make_blank_page(static_cast<int>(jbg_dec_getwidth(&state)), static_cast<int>(jbg_dec_getheight(&state)));
        const unsigned char* image = jbg_dec_getimage(&state, 0);
        std::copy(image, image + jbg_dec_getsize(&state), page->bits.begin());
    }
    jbg_dec_free(&state);
    return page;
}

Stripes split_stripes(const std::vector<uint8_t>& bie)
{
    Stripes stripes;
    std::vector<uint8_t> current;
    for (size_t i = 20; i < bie.size(); ++i) {
        if (bie[i] == 0xFF && i + 1 < bie.size() && (bie[i + 1] == 0x02 || bie[i + 1] == 0x03)) {
            stripes.pscd.push_back(current);
            stripes.markers.push_back(bie[i + 1]);
            current.clear();
            ++i;
            continue;
        }
        current.push_back(bie[i]);
        if (bie[i] == 0xFF && i + 1 < bie.size())
            current.push_back(bie[++i]);  // the stuffed byte
    }
    return stripes;
}

}  // namespace vq::kz::testing

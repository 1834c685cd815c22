/*
 * Turns an inquiry product id into an engine type by trying a table of prefixes without regard to
 * case, and tells which types use the wide layout.
 */
#include "tools/enginedoctor/engine/engine_type.h"

#include <cctype>

namespace vq::enginedoctor {

namespace {

bool starts_without_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace

EngineType engine_type_from_product(std::string_view product_id)
{
    static constexpr struct {
        const char* prefix;
        EngineType type;
    } names[] = {
        {"SDP-Eco1630", ENGINE_SDP_ECO1630},
        {"SDP-a2400", ENGINE_SDP_A2400},
        {"SDP-a2500V", ENGINE_SDP_A2500V},
        {"PF-R3051Vi", ENGINE_PF_R3051VI},
    };
    // The first matching prefix wins, and text after it is ignored, so blank padding does no harm.
    for (const auto& n : names)
        if (starts_without_case(product_id, n.prefix))
            return n.type;
    // An unknown or empty id gives the same value as a real SDP-Eco1630, so callers cannot tell
    // the two apart.
    return ENGINE_SDP_ECO1630;
}

bool engine_is_wide(EngineType type)
{
    return type == ENGINE_SDP_A2500V || type == ENGINE_PF_R3051VI;
}

}  // namespace vq::enginedoctor

// The typed entry of an XML element: the "value" text and the "type" name against a
// VARIANT, shared by the node's and the document's readers and writers. Texts are UTF-8.
//
// Reals and dates are written and read in the fixed C-locale forms of the VARIANT
// conversion, so that files move between machines unchanged.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "shell/remote/com_variant.h"

namespace vq::shell {

// The value of an entry whose value text is `text` and whose "type" is `type` (empty
// when absent). A "real" or date text that does not convert is raised.
ComVariant entry_text_to_variant(std::string_view type, std::string_view text);

struct EntryText {
    std::string text;
    std::string type;  // empty: the "type" attribute goes
};

// The text and type that store `value` over an entry of type `current_type`. A value of a
// type the entry cannot carry raises DISP_E_TYPEMISMATCH, so that nothing is stored in
// place of it.
EntryText variant_to_entry_text(const platform::VARIANT& value, std::string_view current_type);

// Sets the attribute `name` of `element`, adding it when missing; E_OUTOFMEMORY is raised when
// it cannot be stored.
void set_attribute(pugi::xml_node element, const char* name, std::string_view value);

}  // namespace vq::shell

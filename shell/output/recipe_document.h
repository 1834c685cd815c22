// CRecipeDocument: the XML document of a recipe page. Values are "Property" elements (name,
// value, type) below a path of element names; the component pages are the "Page" children
// of the document element "Image", read and written as RecipePageDesc records. Failures of
// the XML classes are raised as platform::ComError; the recipe page turns them into its
// error.
#pragma once

#include <cstdint>
#include <string>

#include "shell/remote/xml_parser.h"

namespace vq::shell {

// One page element of a recipe.
struct RecipePageDesc {
    std::string Filename;  // a new recipe's full path; a rewritten recipe's file name
    std::string Filepath;
    std::string Device;
    std::string Setup;
    int32_t JobId = 0;
    int32_t ID = 0;
};

class CRecipeDocument : public CAXMLParser {
public:
    // The property `key` below `path` from `node` (nothing made); empty when absent.
    virtual ComVariant GetNodeValue(const CAXMLNode& node, const CBStr& path, const CBStr& key);
    // Makes what is missing of `path` and the property; an empty key stores the element's
    // own value. False when no element could be found or made.
    virtual bool SetNodeValue(const CAXMLNode& node, const CBStr& path, const CBStr& key,
                              const platform::VARIANT& value);

    // The n-th (from 0) element at `path` below and including `start`; only elements of the
    // last name are counted.
    bool FindNthNode(const CAXMLNode& start, const std::string& path, int n, CAXMLNode& out);
    bool FindPageNode(int n, CAXMLNode& out);
    bool ReadPageDesc(int n, RecipePageDesc& desc);
    void WritePageDesc(CAXMLNode& out, int n, const RecipePageDesc& desc);
};

}  // namespace vq::shell

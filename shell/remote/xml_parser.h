// CAXMLParser: the shell's reader and writer of XML documents (recipe files, stitch
// commands, the stitching dialog's saved state). It owns one document, hands out its root
// element, keeps the last parse error, and addresses typed entries by a "/"-separated path
// of tag names and a key (the element's "name" attribute), creating missing elements one
// per line with CR LF and a tab per level.
//
// Documents are written in the encoding their declaration names (ISO-8859-1 for the
// declaration CreateNew writes by default) and read in UTF-8, UTF-16 or ISO-8859-1. No DTD
// is processed and no external entity loaded; texts over 16 MiB and elements nested deeper
// than 256 levels are refused as parse errors (xml_dom.h).
#pragma once

#include <cstdint>
#include <memory>

#include "shell/remote/xml_node.h"

namespace vq::shell {

class CAXMLParser {
public:
    CAXMLParser();
    CAXMLParser(const CAXMLParser&) = delete;
    CAXMLParser& operator=(const CAXMLParser&) = delete;

    virtual ~CAXMLParser();
    // Drops the document and the root and zeroes the error record (the source line stays
    // until the next load or parse).
    virtual void Reset();
    // UTF-8 text; 1 loaded, 0 not (null text included). The error record is refreshed.
    virtual int ParseText(const char* text);
    // The document as text; empty without one.
    virtual CBStr GetXml() const;
    virtual CAXMLNode& GetRoot();
    // A document with the declaration (` version='1.0' encoding='ISO-8859-1'` when
    // `declaration` is empty) and an empty root element. A root name or declaration that
    // XML does not allow is raised (E_INVALIDARG).
    virtual int CreateNew(const CBStr& root_name, bool with_declaration, const CBStr& declaration);
    virtual int LoadFile(const CBStr& path);
    // E_POINTER without a document; a failed save is raised. The file is replaced whole.
    virtual platform::HRESULT SaveFile(const CBStr& path);
    virtual ComVariant GetValue(const CBStr& path);
    virtual ComVariant GetValue(const CBStr& path, const CBStr& key);
    // An absent "value" reads as empty text: "integer" gives 0, an untyped entry "".
    virtual void GetEntry(const CBStr& path, const CBStr& key, CBStr& description, ComVariant& value);
    // Creates the entry when missing; nothing when the path does not start at the root.
    virtual void StoreEntry(const CBStr& path, const CBStr& key, const CBStr& description,
                            const platform::VARIANT& value, bool with_description);
    virtual void SetValue(const CBStr& path, const platform::VARIANT& value);
    virtual void SetValue(const CBStr& path, const CBStr& key, const platform::VARIANT& value);
    virtual void SetEntry(const CBStr& path, const CBStr& key, const CBStr& description,
                          const platform::VARIANT& value);
    // The element at `path` below and including `start` whose "name" is `key` (an empty
    // key: no or an empty "name"); with `create`, missing elements are made, laid out for
    // `level` (the nesting of `start`).
    virtual int FindNode(const CAXMLNode& start, const CBStr& path, const CBStr& key, CAXMLNode& node, bool create,
                         int level);
    virtual int GetNode(const CBStr& path, CAXMLNode& node, bool create);
    virtual int GetNode(const CBStr& path, const CBStr& key, CAXMLNode& node, bool create);
    virtual int RemoveNode(const CBStr& path);
    // Never removes the root element.
    virtual int RemoveNode(const CBStr& path, const CBStr& key);
    virtual int32_t GetErrorCode() const;
    virtual int32_t GetErrorLine() const;
    virtual int32_t GetErrorLinePos() const;
    virtual CBStr GetErrorSource() const;
    virtual CBStr GetLastError() const;

private:
    bool CreateDocument();
    void RefreshError(const XmlParseError& error);
    bool AttachRoot();

    std::shared_ptr<XmlDom> document_;
    CAXMLNode root_;
    int32_t error_code_ = 0;
    int32_t error_line_ = 0;
    int32_t error_position_ = 0;
    CBStr error_source_;
    CBStr error_reason_;
};

}  // namespace vq::shell

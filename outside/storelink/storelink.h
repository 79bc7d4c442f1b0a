// The document-database interfaces the catalogue units use: nodes (sections
// and documents) in a tree, each section with its structure tree, each
// document with a folder of files. References are counted; a node stays
// valid for as long as someone holds it, also after its store is closed
// for further reading.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TXMLElement;

// An interface identifier, in its registry form "{XXXXXXXX-...}".
struct TGUID {
    std::string_view text;
    friend bool operator==(const TGUID& a, const TGUID& b) { return a.text == b.text; }
};

inline constexpr TGUID IID_IPSection{"{2BEC5760-3F3A-47BB-8699-B5E0673F2D6D}"};
inline constexpr TGUID IID_IPDocument{"{1E074236-AB0A-4DBC-9C41-87099F4E76FE}"};

// Sections and documents alike. Texts are Windows-1251.
class IPNode {
public:
    virtual ~IPNode() = default;
    virtual bool Supports(const TGUID& iid) const = 0;
    virtual int GetChildCount() = 0;
    // Raises platform::EListError for an index outside 0 .. count - 1.
    virtual std::shared_ptr<IPNode> GetChild(int index) = 0;
    virtual std::string GetID() = 0;
    virtual std::string GetName() = 0;
};
using IPNodeRef = std::shared_ptr<IPNode>;

class IPSection : public IPNode {
public:
    // The section's structure tree, owned by the section: an element with
    // nested "item" elements whose "idref" names documents. A section that
    // was given none has an empty element named "structure".
    virtual TXMLElement* GetStructure() = 0;
};

class IPDocument : public IPNode {
public:
    // The folder of the document's files, with a trailing '/'.
    virtual std::string GetDocFolder() = 0;
    // 1 a catalogue item, 2 an illustration.
    virtual uint8_t GetKind() = 0;
};

class IPDatabase {
public:
    virtual ~IPDatabase() = default;
    // The document with this identifier, or nil.
    virtual IPNodeRef FindDocument(const std::string& id) = 0;
};
using IPDatabaseRef = std::shared_ptr<IPDatabase>;

// True when the node behind the reference supports the interface (false for nil).
bool IIs(const IPNodeRef& node, const TGUID& iid);
// The node as a section or a document; nil when it is not one.
std::shared_ptr<IPSection> AsSection(const IPNodeRef& node);
std::shared_ptr<IPDocument> AsDocument(const IPNodeRef& node);

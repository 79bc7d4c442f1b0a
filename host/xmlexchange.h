// Element trees to and from standard XML 1.0 in UTF-8, for exchange with
// other tools. Both directions refuse what the other side cannot hold, so
// that a document exported and imported again is saved byte for byte the same.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class TXMLElement;

namespace workbench {

// The tree as an XML document: elements and attributes as they are, values
// trimmed as the text format saves them. Raises EXMLError for a name that is
// not an XML name without a colon, and for a value with a byte that XML 1.0
// cannot hold (control bytes other than tab, CR and LF; 0x98, which has no
// character).
std::string ExportXml(const TXMLElement* root);

// A tree from an XML document. Comments and processing instructions are
// skipped. Raises EXMLError, naming the line, for malformed XML, a document
// type declaration, text content, namespaces, characters outside
// Windows-1251, names with capital ASCII letters (read back in lower case)
// and values with leading or trailing blanks (dropped on saving).
std::unique_ptr<TXMLElement> ImportXml(std::string_view xml);

}  // namespace workbench

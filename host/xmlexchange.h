// Element trees to and from standard XML 1.0 in UTF-8, for exchange with
// other tools. Both directions refuse what the other side cannot hold, so
// that a document exported and imported again is saved byte for byte the same.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TXMLElement;

namespace workbench {

// The tree as an XML document: elements and attributes as they are, values
// trimmed as the text format saves them, two blanks of indentation a level up
// to 30 levels (deeper elements stay at that indentation, so the text grows
// with the tree, not with its depth squared). Raises EXMLError for a name
// that is not an XML name without a colon, and for a value with a byte that
// XML 1.0 cannot hold (control bytes other than tab, CR and LF; 0x98, which
// has no character).
std::string ExportXml(const TXMLElement* root);
// The same handed to out piece by piece as it is made (a piece once 64 KiB
// have gathered, or one element's tag when that is longer), so that no copy
// of a large document is kept in memory. Pieces
// already handed out stay out when it raises.
void ExportXml(const TXMLElement* root, const std::function<void(std::string_view)>& out);

// A tree from an XML document. Comments and processing instructions are
// skipped. Raises EXMLError, naming the line, for malformed XML, a document
// type declaration, text content, namespaces, characters outside
// Windows-1251, names with capital ASCII letters (read back in lower case)
// and values with leading or trailing blanks (dropped on saving).
std::unique_ptr<TXMLElement> ImportXml(std::string_view xml);

}  // namespace workbench

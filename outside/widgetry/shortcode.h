// GetShortCode: the short form of a code of a codification, for showing it
// in a cell. A codification element has this form (the text format):
//
//   <codification id="KD" separator=".">      several of them may sit in any
//     <code id="100" short="A">                 element, e.g. <codifications>;
//       <code id="110" short="1">               the one asked for is found by
//       </code>                                 its "id"
//     </code>
//   </codification>
//
// "code" elements nest to any depth. The short code of a code is the
// "short" of every "code" from the codification's top down to the one
// whose "id" is the code, joined by the codification's "separator" ("."
// when it has none); a "code" without "short" gives its "id" for its level.
// So "110" above is "A.1".
#pragma once

#include <string>

class TXMLElement;

// Empty when the codification element is nil, when it holds no
// codification with that identifier (an empty identifier takes the element
// itself, or its first "codification"), or when the code is not in it.
std::string GetShortCode(const std::string& code, TXMLElement* codification, const std::string& codificationId);

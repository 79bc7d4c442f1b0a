/*
 * Finds the codification, then the code inside it, and builds the text by climbing from that code
 * back to the codification. The climb yields the innermost level first, so the parts are joined in
 * reverse.
 */
#include "outside/widgetry/shortcode.h"

#include "groundkit/xmlunit.h"

#include <vector>

namespace {

TXMLElement* FindCodification(TXMLElement* element, const std::string& id)
{
    if (element->ElementNameView() == "codification" && (id.empty() || element->Attributes().GetFAttr("id") == id))
        return element;
    // Without an identifier only the element's own child list is looked through, not deeper
    // levels.
    if (id.empty()) {
        for (TXMLElement* child : element->Children(true, false))
            if (child->ElementNameView() == "codification") return child;
        return nullptr;
    }
    return FindFirstXMLAttr("id", id, element, "codification");
}

}  // namespace

std::string GetShortCode(const std::string& code, TXMLElement* codification, const std::string& codificationId)
{
    if (!codification || code.empty()) return {};
    TXMLElement* top = FindCodification(codification, codificationId);
    if (!top) return {};
    TXMLElement* found = nullptr;
    for (int i = 0; i < top->Count() && !found; ++i)
        found = FindFirstXMLAttr("id", code, top->Items(i), "code");
    if (!found) return {};
    std::vector<const TXMLElement*> chain;
    // Elements of other names on the way up add no level.
    for (const TXMLElement* at = found; at && at != top; at = at->Parent())
        if (at->ElementNameView() == "code") chain.push_back(at);
    const std::string given = top->Attributes().GetFAttr("separator");
    const std::string separator = given.empty() ? std::string(".") : given;
    std::string text;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        std::string part = (*it)->Attributes().GetFAttr("short");
        // If code 100 had no "short" and code 110 inside it had "1", the result would be "100.1".
        if (part.empty()) part = (*it)->Attributes().GetFAttr("id");
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// The unit's free functions: the ID counter and the searches. The tree is in
// xmltree.cpp, the reading in xmlreader.cpp, xmlstarttag.cpp and
// xmlchunked.cpp, the writing in xmlwriter.cpp.
#include "groundkit/xmlunit.h"

#include "groundkit/xmlbytes_p.h"
#include "platform/exceptions.h"
#include "platform/numbers.h"
#include "platform/text.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace xmlbytes;


// Hands out IDs from a counter kept as text in an element's own attributes, and finds elements by
// walking child lists downwards or parent links upwards. The counter is an ordinary attribute, so
// it is written out with the tree and goes on from there once read back. The searches change
// nothing, and the pointers they return still belong to the tree.
std::string GetNewXMLID(TXMLElement* element)
{
    if (!element) return "?";
    const std::string current = element->Attributes().GetFAttr("maxid");
    // "maxid" holds the next ID to give, not the last one given: a missing or empty counter gives
    // 0 and stores 1.
    if (current.empty()) {
        element->Attributes().SetFAttr("maxid", "1");
        return "0";
    }
    const int32_t value = platform::StrToInt(current);
    // The next count would not read back as an integer: every later call
    // would fail, so this one fails before anything changes.
    if (value == INT32_MAX)
        throw platform::EConvertError("The ID counter \"maxid\" is at its limit (" + current + ").");
    element->Attributes().SetFAttr("maxid", std::to_string(value + 1));
    // The text as it was before the update: with "7" stored, the caller gets "7" and "8" remains.
    return current;
}

TXMLElement* FindFirstXMLAttr(std::string_view attrName, std::string_view attrValue, TXMLElement* element,
                              std::string_view elementName)
{
    if (!element) return nullptr;
    const std::string key = NormalKey(attrName);
    auto matches = [&](const TXMLElement* e) {
        if (!elementName.empty() && e->ElementNameView() != elementName) return false;
        const TXMLAttributes& a = e->Attributes();
        // The first pair with this key decides, even when its value differs.
        for (int i = 0, n = a.Count(); i < n; ++i)
            if (SameKey(a.NameView(i), key)) return a.ValueView(i) == attrValue;
        return attrValue.empty();
    };
    std::vector<TXMLElement*> stack{element};
    while (!stack.empty()) {
        TXMLElement* e = stack.back();
        stack.pop_back();
        if (matches(e)) return e;
        // Pushed last to first, so that the first child is popped next: children A, B go on as B,
        // A, and A's whole subtree is searched before B.
        for (int i = e->Count() - 1; i >= 0; --i) stack.push_back(e->Items(i));
    }
    return nullptr;
}

TXMLElement* GetChildByName(std::string_view name, TXMLElement* element)
{
    if (!element) return nullptr;
    for (int i = 0, n = element->Count(); i < n; ++i)
        if (element->Items(i)->ElementNameView() == name) return element->Items(i);
    return nullptr;
}

TXMLElement* GetParentByName(std::string_view name, TXMLElement* element)
{
    // An empty name finds nothing here, even below an ancestor whose name is empty.
    if (!element || name.empty()) return nullptr;
    const std::string wanted = platform::UpperCase(name);
    for (TXMLElement* p = element->Parent(); p; p = p->Parent())
        if (platform::UpperCase(p->ElementNameView()) == wanted) return p;
    return nullptr;
}

bool XMLIsChildOf(const TXMLElement* ancestor, const TXMLElement* element)
{
    if (!ancestor || !element) return false;
    // Climbing takes at most as many steps as element is deep, however large the ancestor's
    // subtree is.
    for (const TXMLElement* p = element->Parent(); p; p = p->Parent())
        if (p == ancestor) return true;
    return false;
}

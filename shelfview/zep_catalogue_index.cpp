/*
 * Fills two hash maps in one pass over a catalogue and answers later lookups from them, the first
 * element met winning for each value. The maps hold plain pointers into the XML tree and own
 * nothing, so Build must run again, or Clear be called, before that tree is changed or freed.
 */
#include "shelfview/zep_catalogue_index.h"

#include "groundkit/xmlunit.h"

#include <vector>

void TCatalogueIndex::Build(TXMLElement* root)
{
    Clear();
    if (!root) return;
    bool structureSeen = false;
    for (int i = 0; i < root->Count(); ++i) {
        TXMLElement* child = root->Items(i);
        // emplace keeps the first element met, as the search would.
        if (child->ElementNameView() == "catalogue_item") {
            if (const std::string_view id = child->Attributes().AttrView("item_id"); !id.empty()) itemIds_.emplace(id, child);
            continue;
        }
        // Only the first structure counts; entries of a later one are not indexed.
        if (child->ElementNameView() != "structure" || structureSeen) continue;
        structureSeen = true;
        // An explicit stack instead of recursion, so deep nesting does not use up the call stack.
        std::vector<TXMLElement*> stack{child};
        while (!stack.empty()) {
            TXMLElement* element = stack.back();
            stack.pop_back();
            if (const std::string_view ref = element->Attributes().AttrView("idref"); !ref.empty()) idrefs_.emplace(ref, element);
            // Pushed last to first so that they come off in document order, which lets emplace
            // keep the first match.
            for (int k = element->Count() - 1; k >= 0; --k) stack.push_back(element->Items(k));
        }
    }
}

void TCatalogueIndex::Clear()
{
    itemIds_.clear();
    idrefs_.clear();
}

TXMLElement* TCatalogueIndex::Find(const std::unordered_map<std::string, TXMLElement*>& map, std::string_view value)
{
    if (value.empty()) return nullptr;
    const auto found = map.find(std::string(value));
    return found == map.end() ? nullptr : found->second;
}

TXMLElement* TCatalogueIndex::ByItemId(std::string_view value) const { return Find(itemIds_, value); }
TXMLElement* TCatalogueIndex::ByIdref(std::string_view value) const { return Find(idrefs_, value); }

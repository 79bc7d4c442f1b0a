// First-match lookups over a loaded catalogue (a root whose children are the
// "structure" copy and the "catalogue_item" elements), built once per
// opening: the first structure entry that refers to an item and the first
// item with an identifier, as a pre-order search finds them, without walking
// the catalogue for every row. Only structure entries and items are looked
// at: a value's "idref" flag is no structure entry.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

class TXMLElement;

class TCatalogueIndex {
public:
    // Indexes the root and its subtree; the tree must not change while the
    // index is used.
    void Build(TXMLElement* root);
    void Clear();

    // The first item whose "item_id" is the value; the first element of the
    // structure whose "idref" is. An empty value finds nothing: every
    // element without the attribute would match it.
    TXMLElement* ByItemId(std::string_view value) const;
    TXMLElement* ByIdref(std::string_view value) const;

private:
    static TXMLElement* Find(const std::unordered_map<std::string, TXMLElement*>& map, std::string_view value);
    std::unordered_map<std::string, TXMLElement*> itemIds_;
    std::unordered_map<std::string, TXMLElement*> idrefs_;
};

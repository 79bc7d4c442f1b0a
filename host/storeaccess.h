// The document store as the commands reach it: opened from the user's
// address, sections found by identifier or name, and what a catalogue
// section holds (its folder, its codification).
#pragma once

#include "outside/storelink/store.h"

#include <memory>
#include <string>

class TXMLElement;

namespace workbench {

// address and files in UTF-8, as the user gave them (files may be empty).
std::shared_ptr<TStore> OpenUserStore(const std::string& address, const std::string& files, TStore::TMode mode);
// A section by identifier, else a section at the top by name (UsageError when none or several).
IPNodeRef FindSection(TStore& store, const std::string& key);
// A document by identifier, else by name among the top sections' documents.
std::shared_ptr<IPDocument> FindUserDocument(TStore& store, const std::string& key);
// The top section that holds the document, nil when none does.
std::shared_ptr<IPSection> SectionOfDocument(TStore& store, const std::string& id);
// The folder of a catalogue section's own files (its child "#CatalogueData").
std::string CatalogueFolder(TStore& store, IPNode& section);
// The folder's "codification.xml", nil when there is none.
std::unique_ptr<TXMLElement> LoadCodification(const std::string& catalogueFolder);

}  // namespace workbench

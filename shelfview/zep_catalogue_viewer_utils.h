// The summary table of a catalogue (one row per item, one column per used
// attribute) and the filled-in document of one item (its template with the
// item's values in place of the placeholders), as rich documents that a user
// reads or prints (outside/textframe/uexport.h).
#pragma once

#include "outside/storelink/storelink.h"
#include "outside/textframe/udocument.h"

#include <functional>
#include <memory>
#include <string>

class QWidget;
class TXMLElement;

// The display text of a link: (link or document identifier, in-out name).
using TZEPRequestLinkNameProc = std::function<void(std::string linkOrID, std::string& name)>;

// Nil for a nil database or section, a missing folder or a definition that
// does not load. byStructure: the rows in the section's structure, numbered
// 1, 1.1, ...; else every item of the section in order, numbered 1, 2, ...
// A "type" that is not a number raises platform::EConvertError. The progress
// window belongs to progressOwner while it shows.
std::shared_ptr<TUDocument> GetCatalogueTable(const IPDatabaseRef& database, const std::shared_ptr<IPSection>& section,
                                              const std::string& catalogueFolder, TXMLElement* codification,
                                              const TZEPRequestLinkNameProc& linkName, bool byStructure,
                                              bool russian, QWidget* progressOwner = nullptr);

// The template "RusTempl/index.sgm" or "EngTempl/index.sgm" of the catalogue
// folder filled in with the item's values; nil for a nil item, a missing
// folder, definition or template. The elements are only read.
std::shared_ptr<TUDocument> GetCatalogueItemDocument(TXMLElement* item, const std::string& itemFolder,
                                                     const std::string& catalogueFolder, TXMLElement* codification,
                                                     const TZEPRequestLinkNameProc& linkName, bool russian);

// The table builder: a document with one table, its header row made from a
// header description and one row added per row description.
//   <headerdata><column name="Caption" width="120" .../>...</headerdata>
//   <rowdata><cell text="..."/>...</rowdata>
// A column's width is in screen pixels; a column without a positive width
// shares what the others leave.
#pragma once

#include "outside/textframe/udocument.h"

#include <memory>

class TXMLElement;

// The elements are read, not kept.
std::shared_ptr<TUDocument> CreateCustomTableCaption(const TXMLElement* header);
// Cells beyond the header's columns are dropped; missing ones stay empty.
void AddCustomTableRow(const TXMLElement* row, TUDocument* document);
// Completes the table: with stretch, the widths become shares of the page's width.
std::shared_ptr<TUDocument> GetCustomTable(std::shared_ptr<TUDocument> document, bool stretch);

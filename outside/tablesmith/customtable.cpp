/*
 * Builds a one-table document in three steps: CreateCustomTableCaption makes the bold header row
 * and records the widths, AddCustomTableRow appends rows, and GetCustomTable settles the widths.
 * The table is the shared state, found again by TableOf as the first table at the document's top
 * level. The number of recorded widths fixes the cell count of later rows, so the header has to
 * come first.
 */
#include "outside/tablesmith/customtable.h"

#include "groundkit/xmlunit.h"
#include "outside/textframe/uedit.h"

#include <QString>

namespace {

TUTable* TableOf(TUDocument* document)
{
    if (!document) return nullptr;
    for (int i = 0; i < document->paragraphs.Count(); ++i)
        if (document->paragraphs.Item(i)->Kind() == TUKind::Table)
            return static_cast<TUTable*>(document->paragraphs.Item(i));
    return nullptr;
}

std::shared_ptr<TUCell> Cell(const std::string& text, bool bold)
{
    auto cell = std::make_shared<TUCell>();
    auto para = TUParagraph::CreateDefault();
    if (!text.empty()) {
        auto chars = TUChars::CreateDefault();
        chars->text = text;
        chars->bold = bold;
        // Index 0 puts the text before the end mark that CreateDefault has already placed;
        // appending would put it behind the mark.
        para->fragments.Insert(chars, 0);
    }
    cell->paragraphs.Insert(para, -1);
    return cell;
}

}  // namespace

std::shared_ptr<TUDocument> CreateCustomTableCaption(const TXMLElement* header)
{
    auto document = TUDocument::Create();
    auto table = std::make_shared<TUTable>();
    table->headerRows = 1;
    auto row = std::make_shared<TURow>();
    for (int i = 0; header && i < header->Count(); ++i) {
        const TXMLElement* column = header->Items(i);
        if (column->ElementNameView() != "column") continue;
        row->cells.Insert(Cell(column->Attributes().GetFAttr("name"), true), -1);
        bool ok = false;
        const double value = QString::fromLatin1(column->Attributes().GetFAttr("width")).trimmed().toDouble(&ok);
        // 0 marks an open width for GetCustomTable to fill in; text that is no number, negative
        // values and values from 100000 up become 0 too. One width is stored per header cell, so
        // their indexes match.
        table->columnWidths.push_back(CreateTUSize(0, ok && value > 0 && value < 1e5 ? value : 0));
    }
    table->rows.Insert(row, -1);
    document->paragraphs.Insert(table, -1);
    return document;
}

void AddCustomTableRow(const TXMLElement* row, TUDocument* document)
{
    TUTable* table = TableOf(document);
    if (!table || !row) return;
    const size_t columns = table->columnWidths.size();
    auto line = std::make_shared<TURow>();
    // Other elements take up no column. With three columns, a row of one cell gets two empty ones
    // after it.
    for (int i = 0; i < row->Count() && size_t(line->cells.Count()) < columns; ++i)
        if (row->Items(i)->ElementNameView() == "cell")
            line->cells.Insert(Cell(row->Items(i)->Attributes().GetFAttr("text"), false), -1);
    while (size_t(line->cells.Count()) < columns) line->cells.Insert(Cell("", false), -1);
    table->rows.Insert(line, -1);
}

std::shared_ptr<TUDocument> GetCustomTable(std::shared_ptr<TUDocument> document, bool stretch)
{
    TUTable* table = TableOf(document.get());
    if (!table) return document;
    // Widths 120, 80 and 0 add up to 200 with one open, so the share is 200 / 2 = 100.
    double given = 0;
    int open = 0;
    for (const TUSize& w : table->columnWidths) {
        if (w.value > 0) given += w.value;
        else ++open;
    }
    // Columns without a width take the mean of the others (100 pixels when none has one).
    const double share = given > 0 && open < int(table->columnWidths.size())
                             ? given / double(table->columnWidths.size() - size_t(open))
                             : 100.0;
    for (TUSize& w : table->columnWidths)
        if (w.value <= 0) w.value = share;
    if (stretch) {
        // The widths 120, 80 and 100 become 40, 26.7 and 33.3 per cent.
        double total = 0;
        for (const TUSize& w : table->columnWidths) total += w.value;
        for (TUSize& w : table->columnWidths) w = CreateTUSize(1, total > 0 ? 100.0 * w.value / total : 0);
    }
    return document;
}

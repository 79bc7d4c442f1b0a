// Publishing a schema for handing out: an HTML page (every sheet as SVG,
// the parts table, highlighting between the two) that works from a folder
// without a network, and a print-ready PDF. The sheets are drawn by the
// diagram's own PaintSheet, so what the editor shows is what is published.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <functional>
#include <string>
#include <vector>

class TGCallmarksForm;
class TTkDiagram;
class TXMLElement;

// One sheet as the editor shows it: its element and the diagram whose
// objects carry their callouts in the user-data slot.
struct TPublishSheet {
    const TXMLElement* sheet = nullptr;
    const TTkDiagram* diagram = nullptr;
};

// One column of the parts table.
struct TPublishColumn {
    std::string caption;  // Windows-1251
    std::string attr;     // "src_attr_name"
    bool fromNote = false;  // filled from the product's callouts
    int width = 0;        // as the print settings set it (screen pixels)
};

// One row: a product, in product order.
struct TPublishRow {
    const TXMLElement* product = nullptr;
    int depth = 0;  // 0 for a top-level product
    std::vector<std::string> cells;  // one per column, Windows-1251
};

// The columns the print settings chose: the visible ones in their
// "position" order; a schema whose columns were never set (no "visible"
// anywhere) shows all of its descriptions in "position" order.
std::vector<TPublishColumn> PublishColumns(const TXMLElement* root);
// Every product at any depth, in the order of the product tree. A column
// filled from callouts shows the distinct values of the product's callouts
// in their order, joined by ", ".
std::vector<TPublishRow> PublishRows(const TXMLElement* root, const std::vector<TPublishColumn>& columns);

// The sheets of an editor window in the order of its pages.
std::vector<TPublishSheet> PublishSheetsOf(const TGCallmarksForm& form);

// One sheet as a standalone SVG document (UTF-8): the picture, then one
// <g class="callout" data-note="ID" data-product="ID"> per callout.
std::string SheetSvg(const TPublishSheet& sheet);

struct TPdfOptions {
    enum Page { A4, A3 };
    Page page = A4;
    bool landscape = false;
};
// Where a sheet of the extent (diagram units) lies on its page, in points
// from the page's top left corner: fitted into the margins, centred.
QRectF PdfSheetRect(const QSizeF& extent, const TPdfOptions& options);

class TSchemaPublisher {
public:
    // Progress: called with the steps done and the steps in all.
    using Progress = std::function<void(int done, int total)>;

    TSchemaPublisher(const TXMLElement* root, std::vector<TPublishSheet> sheets);
    void SetProgress(Progress progress) { FProgress = std::move(progress); }

    // outDir/pageName with publish.css, publish.js and sheet-N.svg; each
    // file written whole or not at all. Raises platform::Exception when the
    // folder cannot be made or a file cannot be written.
    void PublishHtml(const std::string& outDir, const std::string& pageName = "index.html") const;
    // One page per sheet, then the parts table with its header on every
    // page; the file replaced whole or not at all.
    void PublishPdf(const std::string& fileName, const TPdfOptions& options) const;

    // The page's texts, for tests and for the files.
    std::string HtmlText() const;  // UTF-8
    std::string PdfBytes(const TPdfOptions& options) const;

private:
    void Step(int done, int total) const;

    const TXMLElement* FRoot;
    std::vector<TPublishSheet> FSheets;
    Progress FProgress;
};

// The editor's command "Опубликовать…": asks where to, through the modal
// seam, a page (".html": its assets beside it) or a PDF (".pdf", A4, turned
// to landscape when most sheets are wider than tall), and publishes there;
// a schema of many sheets shows the progress window meanwhile.
void PublishSchemaCommand(TGCallmarksForm& form);
constexpr int kPublishProgressSheets = 5;  // from this many sheets on

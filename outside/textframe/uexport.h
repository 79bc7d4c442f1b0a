// Documents for people: HTML pages and PDF files, so that a user can read and
// print what the programs build.
#pragma once

#include "outside/textframe/udocument.h"

#include <string>

struct TUExportOptions {
    bool landscape = false;
    std::string title;  // Windows-1251
};

// HTML: the page and, in NAME_files/ beside it, copies of its pictures and
// attachments. Tables are plain <table>s, one <tr> per row.
void ExportUDocumentToHtml(const TUDocument& document, const std::string& fileName,
                           const TUExportOptions& options = {});
// PDF on A4 pages; text stays text and a table's header rows repeat on every page.
void ExportUDocumentToPdf(const TUDocument& document, const std::string& fileName,
                          const TUExportOptions& options = {});

// Pages of our own for the PDF export: paragraphs, pictures, attachments and
// tables laid out line by line with QTextLayout and drawn with a painter, a
// row at a time, so a table of many thousand rows prints in seconds (Qt's
// QTextDocument lays a table out whole and costs about a millisecond a row).
#pragma once

#include "outside/textframe/udocument.h"

#include <QTextCharFormat>

class QPdfWriter;

// Whether the own pages draw everything the document holds; what they do not
// (a table inside a cell) goes the QTextDocument way, the whole document.
bool OwnPagesDraw(const TUDocument& document);

// Draws the document on the writer, whose page size, margins and resolution
// are set, starting on its first page.
void DrawOwnPages(const TUDocument& document, QPdfWriter& writer);

// What both ways of printing share: a fragment's look, a size in pixels.
QTextCharFormat UCharFormat(const TUChars& chars);
double UPixels(const TUSize& size);

// The custom mouse cursors of the deliverable and the cursor table through
// which any widget takes a cursor by number.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <string_view>

// Numbers under which the cursors are registered.
constexpr int crZEPTableCursor = 200;
constexpr int crZEPHandOpen = 201;
constexpr int crZEPHandClose = 202;
constexpr int crZEPHandPoint = 203;

// A monochrome cursor picture: in bitmap a set bit is black, in mask a set
// bit is opaque (bitmap clear + mask set is white).
struct TCursorPicture {
    QImage bitmap;  // QImage::Format_Mono
    QImage mask;    // QImage::Format_Mono
    QPoint hotSpot;
};

// Loads a cursor resource of the deliverable ("ZEPTableCursor", "ZEPHandOpen",
// "ZEPHandClose", "ZEPHandPoint"); false for any other name.
bool LoadCursorResource(std::string_view name, TCursorPicture& picture);

// The cursor table. Pictures are kept, the QCursor is made on each call, so
// the table can be filled before the application object exists.
void SetCursorPicture(int number, const TCursorPicture& picture);
void RemoveCursorPicture(int number);
bool HasCursorPicture(int number);
// The cursor stored under number; the standard arrow for a number not in the table.
QCursor ZepCursor(int number);

// Library start and stop: store and remove the four cursors 200 to 203.
void RegisterZepCursors();
void UnregisterZepCursors();

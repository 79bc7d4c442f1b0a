// The rich-document model: a document holds paragraphs and tables; a
// paragraph holds character fragments, pictures and attachments and ends
// with an end-of-paragraph mark; a table holds rows of cells, and a cell
// holds paragraphs again. Every object lies in a list of its owner; the lists
// own their objects. Texts are Windows-1251.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TUColor {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const TUColor&) const = default;
};
TUColor CreateTUColor(int red, int green, int blue);

// Unit kind 0 is screen pixels; 1 per cent of the width available; 2 millimetres.
struct TUSize {
    int kind = 0;
    double value = 0;
    bool operator==(const TUSize&) const = default;
};
TUSize CreateTUSize(int kind, double value);

enum class TUKind { Document, Paragraph, Chars, Eop, Image, Attach, File, Table, Row, Cell };

class TUObject;

// A list of objects that one object owns.
class TUObjectList {
public:
    explicit TUObjectList(TUObject* owner) : owner_(owner) {}
    TUObjectList(const TUObjectList&) = delete;
    TUObjectList& operator=(const TUObjectList&) = delete;
    ~TUObjectList();

    TUObject* Owner() const { return owner_; }
    int Count() const { return int(items_.size()); }
    TUObject* Item(int index) const;
    int IndexOf(const TUObject* object) const;
    // Inserts at the index, or appends when the index is -1 (or past the end);
    // the list's owner becomes the object's owner.
    TUObject* Insert(std::shared_ptr<TUObject> object, int index);
    // Takes the object out; it is freed when nobody else holds it.
    std::shared_ptr<TUObject> Take(int index);
    void Clear();

private:
    TUObject* owner_;
    std::vector<std::shared_ptr<TUObject>> items_;
};

class TUObject : public std::enable_shared_from_this<TUObject> {
public:
    TUObject() = default;
    TUObject(const TUObject&) : std::enable_shared_from_this<TUObject>() {}  // a copy lies in no list
    TUObject& operator=(const TUObject&) = delete;
    virtual ~TUObject();
    virtual TUKind Kind() const = 0;
    // An independent copy with the same attributes and contents.
    virtual std::shared_ptr<TUObject> Copy() const = 0;
    // The lists this object owns (none for fragments).
    virtual std::vector<TUObjectList*> Lists() { return {}; }

    TUObject* Owner() const { return list_ ? list_->Owner() : nullptr; }
    TUObjectList* List() const { return list_; }
    int Index() const { return list_ ? list_->IndexOf(this) : -1; }

    // Puts a new object into one of this object's lists (index -1 appends).
    TUObject* AddTo(TUObjectList& list, std::shared_ptr<TUObject> object, int index);
    // Every object below this one at every depth, in document order. An object
    // deleted meanwhile reads as expired.
    std::vector<std::weak_ptr<TUObject>> Children();

private:
    friend class TUObjectList;
    TUObjectList* list_ = nullptr;
};

class TUFile : public TUObject {
public:
    static std::shared_ptr<TUFile> CreateDefault() { return std::make_shared<TUFile>(); }
    TUKind Kind() const override { return TUKind::File; }
    std::shared_ptr<TUObject> Copy() const override { return std::make_shared<TUFile>(*this); }
    std::string fileName;
    bool linked = false;  // the file is referred to where it lies, not embedded
};

// A character fragment. The markup name and the reference text let a template
// mark fragments that a program fills in.
class TUChars : public TUObject {
public:
    static std::shared_ptr<TUChars> CreateDefault() { return std::make_shared<TUChars>(); }
    TUKind Kind() const override { return TUKind::Chars; }
    std::shared_ptr<TUObject> Copy() const override { return std::make_shared<TUChars>(*this); }

    std::string markupName, reference, text;
    std::string fontName = "Tahoma";
    double fontSize = 10;
    bool bold = false, italic = false, underline = false;
    TUColor color;
    std::string linkTarget;
};

// The mark that ends every paragraph; it carries the font of an empty line.
class TUEop : public TUChars {
public:
    TUKind Kind() const override { return TUKind::Eop; }
    std::shared_ptr<TUObject> Copy() const override { return std::make_shared<TUEop>(*this); }
    std::string style = "0";
};

// Pictures and attachments hold their file object in a list of one.
class TUFileHolder : public TUObject {
public:
    TUFileHolder() : files(this) {}
    std::vector<TUObjectList*> Lists() override { return {&files}; }
    TUFile* File() const { return files.Count() ? static_cast<TUFile*>(files.Item(0)) : nullptr; }
    TUObjectList files;

protected:
    void CopyFilesFrom(const TUFileHolder& other);
};

class TUImage : public TUFileHolder {
public:
    static std::shared_ptr<TUImage> CreateDefault() { return std::make_shared<TUImage>(); }
    TUKind Kind() const override { return TUKind::Image; }
    std::shared_ptr<TUObject> Copy() const override;
    TUSize displayWidth;  // value 0: the picture's own width
};

class TUAttach : public TUFileHolder {
public:
    static std::shared_ptr<TUAttach> CreateDefault() { return std::make_shared<TUAttach>(); }
    TUKind Kind() const override { return TUKind::Attach; }
    std::shared_ptr<TUObject> Copy() const override;
};

enum class TUAlign { Left, Center, Right, Justify };

class TUParagraph : public TUObject {
public:
    TUParagraph() : fragments(this) {}
    // An empty paragraph: only its end mark.
    static std::shared_ptr<TUParagraph> CreateDefault();
    TUKind Kind() const override { return TUKind::Paragraph; }
    std::shared_ptr<TUObject> Copy() const override;
    std::vector<TUObjectList*> Lists() override { return {&fragments}; }

    TUObjectList fragments;  // ends with a TUEop
    double margin = 0;       // left and right, in pixels
    TUAlign align = TUAlign::Left;
    double spaceBefore = 0, spaceAfter = 0;
};

class TUCell : public TUObject {
public:
    TUCell() : paragraphs(this) {}
    TUKind Kind() const override { return TUKind::Cell; }
    std::shared_ptr<TUObject> Copy() const override;
    std::vector<TUObjectList*> Lists() override { return {&paragraphs}; }
    TUObjectList paragraphs;
    int Column() const { return Index(); }
};

class TURow : public TUObject {
public:
    TURow() : cells(this) {}
    TUKind Kind() const override { return TUKind::Row; }
    std::shared_ptr<TUObject> Copy() const override;
    std::vector<TUObjectList*> Lists() override { return {&cells}; }
    TUObjectList cells;
};

class TUTable : public TUObject {
public:
    TUTable() : rows(this) {}
    TUKind Kind() const override { return TUKind::Table; }
    std::shared_ptr<TUObject> Copy() const override;
    std::vector<TUObjectList*> Lists() override { return {&rows}; }
    TUObjectList rows;
    std::vector<TUSize> columnWidths;
    int headerRows = 0;  // repeated on every printed page
};

class TUDocument : public TUObject {
public:
    TUDocument() : paragraphs(this) {}
    static std::shared_ptr<TUDocument> Create() { return std::make_shared<TUDocument>(); }
    TUKind Kind() const override { return TUKind::Document; }
    std::shared_ptr<TUObject> Copy() const override;
    std::vector<TUObjectList*> Lists() override { return {&paragraphs}; }
    TUObjectList paragraphs;  // paragraphs and tables
};

// The table cell a paragraph lies in, if any.
TUCell* CellOf(const TUParagraph* paragraph);
// The width of a cell's column, if its table has one.
const TUSize* ColumnWidthOf(const TUCell* cell);
// The plain text of a paragraph (fragments joined, marks left out).
std::string ParagraphText(const TUParagraph* paragraph);

// One tab page of the schema editor: the diagram that shows a sheet's
// picture with the sheet's callouts drawn over it.
#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class TTkBase;
class TTkDiagram;
class TXMLElement;

class TGTabSheet : public QWidget {
    Q_OBJECT
public:
    explicit TGTabSheet(QWidget* owner = nullptr);

    TTkDiagram* TkDiagram = nullptr;    // owned by the page
    TXMLElement* SheetElement = nullptr;  // owned by the schema

    // Takes the diagram as the page's child, filling the page.
    void SetTkDiagram(TTkDiagram* diagram);
    // A line above the diagram telling what the page lacks (its picture);
    // nil until ShowNote was called.
    void ShowNote(const QString& text);
    QLabel* Note = nullptr;

    // The first area callout, then leader callout, in index order, whose
    // user data is the callout; nil when there is none.
    TTkBase* FindTkObjByNote(const TXMLElement* note) const;

    // The whole sheet at the scale (1 for 100 %): its picture, widened by
    // the callouts that stand out of it, without selection marks, drawn as
    // the diagram draws it (TTkDiagram::PaintSheet). Raises platform::Exception when the image would be
    // larger than kMaxSheetSide on a side or kMaxSheetPixels in all.
    QImage SheetImage(double scale);
    static constexpr int kMaxSheetSide = 32767;
    static constexpr long long kMaxSheetPixels = 1LL << 27;
};

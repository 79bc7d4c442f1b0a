// Loading a picture behind a schema sheet: the labels of a converted
// drawing become products with area callouts, mapped onto the picture and
// its working area; the sheet's files are stored in the source folder under
// names that overwrite nothing; and the sheet's source drawing is opened in
// the program the desktop associates with it.
#pragma once

#include "callmarks/schema/gschemaundo.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TGCallmarksForm;
class TGOpenImageForm;
class TPicJustifyForm;
class TSchemaDocument;
class TXMLElement;

// Scales the rectangles of every "note" under the element from drawing to
// picture coordinates; "position" becomes "x,y,width,height,".
void ScaleNotes(TXMLElement* element, double scaleX, double scaleY, int offsetX, int offsetY);
// Keeps the callouts that lie inside the working area, shifted to its
// corner and scaled; frees the others, and the products they leave empty.
void UpdateNotePlacement(TXMLElement* element, int left, int top, int width, int height, double scale);
// Does the callout's rectangle lie inside (borders included)?
bool IsNoteInsideRect(const TXMLElement* note, int left, int top, int right, int bottom);
// The name, or the name with a counter before its extension (pic0.emf,
// pic1.emf, ...), whichever names no file in the folder first.
std::string GetNextFileName(const std::string& fileName, const std::string& folder);
// Moves the sheet's prepared picture from the work folder into the source
// folder and copies its source drawing there when it is to be kept.
void SaveSheet(TXMLElement* sheet, const std::string& workDir, const std::string& srcDir);

// What the open-illustration wizard hands over after OK.
struct TPictureImport {
    bool useSrcFile = false;
    std::string picFileName;  // for a drawing the picture's name in "directory"
    std::string srcFileName;
    TXMLElement* importElement = nullptr;  // "notes_schema", its children taken over
};

// The loading of a picture behind the sheet after the wizard, the same for
// the window and for batch runs: the labels become products (a drawing's
// with area callouts), scaled, framed by frame (called with the import
// element once its "pic_file" names the prepared picture) and placed, the
// sheet's files stored, the products moved to the end of the root. Returns
// the products moved.
std::vector<TXMLElement*> TakeOverPicture(TSchemaDocument& document, TXMLElement* sheet, const TPictureImport& import,
                                          const std::string& workDir, const std::string& srcDir,
                                          const std::function<void(TXMLElement*)>& frame);

// The sheet's stored source drawing in the source folder; empty when the
// sheet names none, or names one outside that folder.
std::string SourceDrawingPath(const TXMLElement* sheet, const std::string& srcDir);

// The two schema menu commands of the editor window, with the wizards they
// run (owned by the window through Qt's parenting).
class TGSheetPicture {
public:
    explicit TGSheetPicture(TGCallmarksForm* window);

    // "Загрузить изображение".
    void N1Click();
    // "Исходный файл".
    void N2Click();

    TGOpenImageForm* OpenImageForm;
    TPicJustifyForm* PicJustifyForm;

private:
    // The window's tree emptied at once, with the callout list.
    static void ClearTree(TGCallmarksForm& w);
    // Undo and redo of a load into a cleared schema: every product goes and
    // others come. The tree is emptied and read again at once, as opening
    // reads it; taken out and put in node by node, each node would cost Qt
    // time for every other one open.
    static void ReplaceAllProducts(TGCallmarksForm& w, const std::vector<TSubtree>& remove,
                                   const std::vector<TSubtree>& insert, const TAttributeList& rootAttributes);

    TGCallmarksForm* window_;
};

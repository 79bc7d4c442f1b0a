// The icons of the catalogue tree: one image list of nine 16 x 16 images,
// by index 0 a folder (an item with sub-items), 1 a sheet with lines (an item
// without), 2 film, 3 3D shapes, 4 picture, 5 gear, 6 blank page, 7 empty,
// 8 page with a globe. Drawn from resources/catalogue/*.svg.
#pragma once

#include <QImage>
#include <vector>

class QPainter;

class TImageList {
public:
    TImageList(int width, int height) : width_(width), height_(height) {}
    int Width() const { return width_; }
    int Height() const { return height_; }
    int Count() const { return int(images_.size()); }
    void Add(QImage image) { images_.push_back(std::move(image)); }
    // Nothing for an index outside the list.
    void Draw(QPainter* canvas, int x, int y, int index) const;
    const QImage& Image(int index) const { return images_.at(size_t(index)); }

private:
    int width_, height_;
    std::vector<QImage> images_;
};

class TCatalogueUtilsDM {
public:
    TCatalogueUtilsDM();
    TImageList VirtualTreeIcons{16, 16};
};

// The one instance, made when the library is loaded and freed when it is unloaded.
extern TCatalogueUtilsDM* CatalogueUtilsDM;

/*
 * Holds pictures by index and keeps as many of them in memory as a byte limit allows. NewBitmap
 * gives a file name a slot and loads it at once; GetBitmap hands out the held picture or makes it
 * again, first unloading the least recently used ones to make room. FInCount and FMemUsed must
 * match the records marked InCache, so a picture enters through GetBitmap and leaves through
 * Release. A pointer from GetBitmap lasts only until its record is unloaded, which a later call
 * for another index can cause.
 */
#include "groundkit/bitmapcaches.h"

#include "platform/paths.h"
#include "platform/text.h"

#include <QImageReader>
#include <QPainter>
#include <climits>
#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

// One file name's slot. It outlives its picture: unloading clears Bitmap and InCache but leaves
// the name and sizes, so the picture can be made again.
class TCacheRec {
public:
    // True when Bitmap came from the file, false for a substitute or a failed load. GetBitmap
    // reuses a held picture only when this is true.
    bool FileValid = false;
    bool InCache = false;
    // The value of FTime at the last GetBitmap for this record; the smallest one is unloaded
    // first.
    int64_t LastUseTime = 0;
    // Starts at 1 for the NewBitmap call that makes the record. Each repeat of the name adds one
    // and RemoveBitmap takes one off.
    int32_t UseCounter = 1;
    std::string Filename;
    std::unique_ptr<QImage> Bitmap;
    int32_t DefWidth = 0;
    int32_t DefHeight = 0;
    // Size of the last picture made, kept after unloading so that GetWidth and GetHeight need not
    // load anything.
    int32_t Width = 0;
    int32_t Height = 0;
};

namespace {

// Memory a bitmap is accounted with: 4 bytes a pixel.
int64_t Bytes(const QImage& bitmap) { return int64_t(bitmap.width()) * bitmap.height() * 4; }

// The largest bitmap the 32-bit accounting can hold.
constexpr int64_t kMaxBitmapBytes = INT32_MAX;

// The plain bitmap class reads "TBitmap"; derived surfaces give their own name.
std::string ClassName(const QImage& bitmap)
{
    if (typeid(bitmap) == typeid(QImage)) return "TBitmap";
    int status = 0;
    // The demangled name is allocated with malloc, hence the free below; on failure it is null,
    // which free accepts.
    char* name = abi::__cxa_demangle(typeid(bitmap).name(), nullptr, nullptr, &status);
    std::string result = status == 0 && name ? name : typeid(bitmap).name();
    std::free(name);
    return result;
}

QImage::Format Format32(const QImage& picture)
{
    return picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

}  // namespace

TBitmapCache::TBitmapCache(int32_t maxMem, QImage* defBitmap) : FDefBitmap(defBitmap), FMaxMem(maxMem) {}

TBitmapCache::~TBitmapCache() = default;

std::unique_ptr<QImage> TBitmapCache::MakeBitmapFromFile(const std::string& filename, const QImage* defBitmap,
                                                         int32_t width, int32_t height, bool& fileValid)
{
    fileValid = false;
    if (platform::FileExists(filename)) {
        QImageReader reader(platform::ToQString(filename));
        QImage picture;
        if (reader.read(&picture) && !picture.isNull() && Bytes(picture) <= kMaxBitmapBytes) {
            auto bitmap = std::make_unique<QImage>(picture.convertToFormat(Format32(picture)));
            if (!bitmap->isNull()) {
                fileValid = true;
                return bitmap;
            }
        }
    }
    if (!defBitmap) return nullptr;
    const int32_t w = width != 0 ? width : defBitmap->width();
    const int32_t h = height != 0 ? height : defBitmap->height();
    if (w < 0 || h < 0 || int64_t(w) * h * 4 > kMaxBitmapBytes) return nullptr;
    // A QImage with a zero side is null, and the check below would take that for a failed
    // allocation. An empty image is returned instead, which counts as 0 bytes.
    if (w == 0 || h == 0) return std::make_unique<QImage>();
    auto bitmap = std::make_unique<QImage>(w, h, Format32(*defBitmap));
    if (bitmap->isNull()) return nullptr;
    // The pixels of a new QImage are uninitialised and would show through the transparent parts of
    // the default bitmap.
    bitmap->fill(0);
    if (!defBitmap->isNull()) {
        QPainter painter(bitmap.get());
        painter.drawImage(QRect(0, 0, w, h), *defBitmap);
    }
    return bitmap;
}

TCacheRec* TBitmapCache::Rec(int32_t index) const
{
    if (index < 0 || size_t(index) >= FRecs.size()) return nullptr;
    return FRecs[size_t(index)].get();
}

// Call it only for a record that is InCache, or FInCount drops too far. The bytes are computed
// from Bitmap, so they must come off before it is reset.
void TBitmapCache::Release(TCacheRec& rec)
{
    rec.InCache = false;
    --FInCount;
    if (rec.Bitmap) {
        FMemUsed -= int32_t(Bytes(*rec.Bitmap));
        rec.Bitmap.reset();
    }
}

QImage* TBitmapCache::GetBitmap(int32_t index)
{
    TCacheRec* rec = Rec(index);
    if (!rec) return FDefBitmap;
    ++FTime;
    if (rec->InCache && rec->FileValid) {
        rec->LastUseTime = FTime;
        return rec->Bitmap.get();
    }
    // A substitute is dropped, so that a file created since then is read.
    if (rec->InCache) Release(*rec);
    std::unique_ptr<QImage> bitmap =
        MakeBitmapFromFile(rec->Filename, FDefBitmap, rec->DefWidth, rec->DefHeight, rec->FileValid);
    if (bitmap) {
        // The record is out of the cache here, so the loop cannot unload it. With a limit of
        // 100000, two 100 x 100 pictures take 80000 bytes; a third would make 120000, so the
        // oldest goes and the total is 80000 again. A picture larger than the limit is still kept,
        // once all others are gone.
        const int64_t size = Bytes(*bitmap);
        while (size + FMemUsed > FMaxMem && FInCount > 0) UnloadLeastRecentlyUsed();
        FMemUsed += int32_t(size);
        rec->Width = bitmap->width();
        rec->Height = bitmap->height();
    }
    rec->Bitmap = std::move(bitmap);
    rec->LastUseTime = FTime;
    // Set even when no bitmap could be made: the record then counts in FInCount with 0 bytes, and
    // the next GetBitmap releases it and tries the file again.
    rec->InCache = true;
    ++FInCount;
    return rec->Bitmap.get();
}

void TBitmapCache::UnloadLeastRecentlyUsed()
{
    TCacheRec* oldest = nullptr;
    for (const auto& rec : FRecs)
        if (rec && rec->InCache && (!oldest || rec->LastUseTime < oldest->LastUseTime)) oldest = rec.get();
    if (oldest) Release(*oldest);
}

void TBitmapCache::SetMaxMem(int32_t limit)
{
    while (limit < FMemUsed && FInCount > 0) UnloadLeastRecentlyUsed();
    FMaxMem = limit;
}

int32_t TBitmapCache::NewBitmap(const std::string& filename, int32_t defWidth, int32_t defHeight)
{
    // A name already present gets its old index back, and the default size passed this time is
    // ignored.
    for (size_t i = 0; i < FRecs.size(); ++i) {
        if (FRecs[i] && FRecs[i]->Filename == filename) {
            ++FRecs[i]->UseCounter;
            return int32_t(i);
        }
    }
    auto rec = std::make_unique<TCacheRec>();
    rec->Filename = filename;
    rec->DefWidth = defWidth;
    rec->DefHeight = defHeight;
    FRecs.push_back(std::move(rec));
    const int32_t index = int32_t(FRecs.size() - 1);
    TCacheRec& added = *FRecs.back();
    // The width is read before the second GetBitmap, because that call drops and remakes a
    // substitute, which ends the first pointer.
    const QImage* first = GetBitmap(index);
    added.Width = first ? first->width() : 0;
    const QImage* second = GetBitmap(index);
    added.Height = second ? second->height() : 0;
    ++FCount;
    return index;
}

void TBitmapCache::RemoveBitmap(int32_t index)
{
    TCacheRec* rec = Rec(index);
    if (!rec) return;
    if (--rec->UseCounter > 0) return;
    if (rec->InCache) Release(*rec);
    // The slot is emptied, not erased, so the other indices stay valid. NewBitmap appends and does
    // not fill it again.
    FRecs[size_t(index)].reset();
    --FCount;
}

int32_t TBitmapCache::GetWidth(int32_t index) const
{
    if (const TCacheRec* rec = Rec(index)) return rec->Width;
    return FDefBitmap ? FDefBitmap->width() : 0;
}

int32_t TBitmapCache::GetHeight(int32_t index) const
{
    if (const TCacheRec* rec = Rec(index)) return rec->Height;
    return FDefBitmap ? FDefBitmap->height() : 0;
}

bool TBitmapCache::GetIsInCache(int32_t index) const
{
    const TCacheRec* rec = Rec(index);
    return rec && rec->InCache;
}

// Emptied slots count too, so an index up to this one may have no record; -1 before the first
// NewBitmap.
int32_t TBitmapCache::GetMaxIndex() const { return int32_t(FRecs.size()) - 1; }

std::string TBitmapCache::DumpToString() const
{
    using std::to_string;
    std::string s = "<BitmapCache  FDefBitmap = " + (FDefBitmap ? ClassName(*FDefBitmap) : std::string("nil"));
    s += "  FMaxMem = " + to_string(FMaxMem) + "  FMemUsed = " + to_string(FMemUsed) + "  FTime = " + to_string(FTime) +
         "  FInCount = " + to_string(FInCount) + "  FCount = " + to_string(FCount);
    s += "  FRecs.Count = " + to_string(FRecs.size()) + " >\r\n";
    for (size_t i = 0; i < FRecs.size(); ++i) {
        s += "  <CacheRec  Index = " + to_string(i);
        const TCacheRec* rec = FRecs[i].get();
        if (!rec) {
            s += "  Assigned = 0 >\r\n";
            continue;
        }
        s += "  FileValid = " + to_string(int(rec->FileValid)) + "  InCache = " + to_string(int(rec->InCache)) +
             "  LastUseTime = " + to_string(rec->LastUseTime) + "  UseCounter = " + to_string(rec->UseCounter) +
             "  Filename = \"" + rec->Filename + "\"  Bitmap is " +
             (rec->Bitmap ? ClassName(*rec->Bitmap) : std::string("nil")) + "  DefWidth = " + to_string(rec->DefWidth) +
             "  DefHeight = " + to_string(rec->DefHeight) + "  Width = " + to_string(rec->Width) +
             "  Height = " + to_string(rec->Height) + " >\r\n";
    }
    s += "</BitmapCache>\r\n";
    return s;
}

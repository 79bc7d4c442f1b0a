// Bitmapcaches: pictures loaded from files as 32-bit bitmaps, kept in memory
// under a limit. The least recently used ones are unloaded and come back on
// demand; callers hold a stable integer index.
#pragma once

#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCacheRec;

class TBitmapCache {
public:
    // The default bitmap stands in for invalid indices and unreadable files;
    // the cache does not own it (nullptr: none).
    TBitmapCache(int32_t maxMem, QImage* defBitmap);
    ~TBitmapCache();
    TBitmapCache(const TBitmapCache&) = delete;
    TBitmapCache& operator=(const TBitmapCache&) = delete;

    // File name in Windows-1251, matched exactly against the live records.
    // defWidth/defHeight: size of the substitute (0: the default bitmap's own).
    int32_t NewBitmap(const std::string& filename, int32_t defWidth, int32_t defHeight);
    // The cache keeps ownership; nullptr when nothing could be made.
    QImage* GetBitmap(int32_t index);
    void RemoveBitmap(int32_t index);
    int32_t GetWidth(int32_t index) const;
    int32_t GetHeight(int32_t index) const;
    bool GetIsInCache(int32_t index) const;
    int32_t GetMaxIndex() const;
    void SetMaxMem(int32_t limit);
    void UnloadLeastRecentlyUsed();
    std::string DumpToString() const;

    // A 32-bit bitmap of the file's picture or, when it cannot be read, the
    // default bitmap stretched to width x height (0: its own size); nullptr
    // when neither works. fileValid tells which of the two it is.
    static std::unique_ptr<QImage> MakeBitmapFromFile(const std::string& filename, const QImage* defBitmap,
                                                      int32_t width, int32_t height, bool& fileValid);

    int32_t MaxMem() const { return FMaxMem; }
    int32_t MemUsed() const { return FMemUsed; }
    int64_t Time() const { return FTime; }
    int32_t InCount() const { return FInCount; }
    int32_t Count() const { return FCount; }

private:
    TCacheRec* Rec(int32_t index) const;
    void Release(TCacheRec& rec);

    QImage* FDefBitmap;
    int32_t FMaxMem;
    int32_t FMemUsed = 0;
    int64_t FTime = 0;
    int32_t FInCount = 0;
    int32_t FCount = 0;
    std::vector<std::unique_ptr<TCacheRec>> FRecs;
};

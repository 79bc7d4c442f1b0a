// The plugin is compiled in as a static plugin of QImageReader.
#define QT_STATICPLUGIN
#include "groundkit/packimage.h"

#include <QFileDevice>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QImageReader>
#include <QVariant>
#include <QtPlugin>
#include <algorithm>
#include <mutex>
#include <vector>

namespace imagepack {
namespace {

constexpr int kMaxSide = 30000;
// 2^28 pixels take 1 GiB at 4 bytes each. The cap bites before the side limit does: 16384 x 16384
// just passes, 30000 x 30000 does not.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

// The formats registered now, kept in plain storage for the same reason
// as the formats themselves. Pictures may be read on any thread.
constexpr int kMaxFormats = 16;
// Guards g_formats and g_count. The array keeps registration order, which decides who is asked
// first.
std::mutex g_mutex;
const TFormat* g_formats[kMaxFormats];
int g_count = 0;

// Returns a copy, so probes run without the lock held; the formats themselves must stay alive
// meanwhile.
std::vector<const TFormat*> Registered()
{
    std::lock_guard lock(g_mutex);
    return {g_formats, g_formats + g_count};
}

// Compares whole words, so "pc" does not match "pcd", while "PCD" does.
bool HasKey(const TFormat& f, const QByteArray& key)
{
    return !key.isEmpty() && QByteArray(f.keys).split(' ').contains(key.toLower());
}

const TFormat* ByKey(const QByteArray& key)
{
    for (const TFormat* f : Registered())
        if (HasKey(*f, key)) return f;
    return nullptr;
}

const TFormat* ByContent(QIODevice* device)
{
    if (!device || !device->isReadable()) return nullptr;
    // peek leaves the device position alone, so the next probe and the later read start at the
    // same byte.
    for (const TFormat* f : Registered())
        if (f->probe(device->peek(f->probeBytes), device->size())) return f;
    return nullptr;
}

// Adapts one TFormat to Qt's handler interface; it holds a reference, so the format must outlive
// it.
class THandler : public QImageIOHandler {
public:
    explicit THandler(const TFormat& format) : format_(format) {}

    bool canRead() const override
    {
        if (!device() || !format_.probe(device()->peek(format_.probeBytes), device()->size())) return false;
        setFormat(format_.name);
        return true;
    }
    bool read(QImage* image) override
    {
        if (!device()) return false;
        TRequest request{device()->readAll(), {}, scaledSize_};
        // A file, or a buffer that the platform's picture filled from one.
        if (auto* file = qobject_cast<QFileDevice*>(device())) request.fileName = file->fileName();
        else request.fileName = device()->property("fileName").toString();
        QImage out;
        // Decodes into a local picture, so the caller's image stays untouched on failure; the
        // reason is dropped.
        if (!format_.read(request, out, nullptr)) return false;
        *image = std::move(out);
        return true;
    }
    // When this says no to ScaledSize, QImageReader scales the finished picture itself.
    bool supportsOption(ImageOption option) const override { return option == ScaledSize && format_.readsScaled; }
    void setOption(ImageOption option, const QVariant& value) override
    {
        if (option == ScaledSize) scaledSize_ = value.toSize();
    }

private:
    const TFormat& format_;
    QSize scaledSize_;
};

// One plugin speaks for the whole table: a named format is judged by its keys without touching the
// device, an unnamed one by content.
class TPackImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "packimage.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        if (!format.isEmpty()) return ByKey(format) ? CanRead : Capabilities();
        return ByContent(device) ? CanRead : Capabilities();
    }
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        // Qt passes the file's suffix here also when it found the file by
        // content, so a format that is none of ours means "by content".
        const TFormat* byKey = ByKey(format);
        const TFormat* f = byKey ? byKey : ByContent(device);
        if (!f) return nullptr;
        auto* handler = new THandler(*f);
        handler->setDevice(device);
        // A match by content reports the format's own name instead of the misleading suffix.
        handler->setFormat(byKey ? format : QByteArray(f->name));
        return handler;
    }
};

}  // namespace
}  // namespace imagepack

#include "packimage.moc"

namespace imagepack {

void Register(const TFormat& format)
{
    // The static makes Qt learn of the plugin once; later calls change the table alone. A format
    // already listed, or one beyond the 16 slots, is not added.
    static const bool plugged = (qRegisterStaticPluginFunction(qt_static_plugin_TPackImagePlugin()), true);
    (void)plugged;
    std::lock_guard lock(g_mutex);
    if (std::find(g_formats, g_formats + g_count, &format) == g_formats + g_count && g_count < kMaxFormats)
        g_formats[g_count++] = &format;
}

void Unregister(const TFormat& format)
{
    std::lock_guard lock(g_mutex);
    // std::remove closes the gap and keeps the order: {a, b, c} without b becomes {a, c} and the
    // count 2. An unknown format changes nothing.
    g_count = int(std::remove(g_formats, g_formats + g_count, &format) - g_formats);
}

bool SizeAllowed(std::int64_t width, std::int64_t height)
{
    // The sides are checked before the multiplication, which keeps the product far from overflow.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) return false;
    const int limitMb = QImageReader::allocationLimit();
    // A limit of 0 means none. With 256, a picture of 8192 x 8192 x 4 bytes hits it exactly and
    // passes.
    return limitMb <= 0 || width * height * 4 <= std::int64_t(limitMb) * 1024 * 1024;
}

}  // namespace imagepack

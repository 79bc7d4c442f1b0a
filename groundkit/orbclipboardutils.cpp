/*
 * Pairs format names with process-local numbers and moves byte blocks between callers and the Qt
 * clipboard under a MIME type spelled from the name. Saving goes from number to name to MIME type,
 * so a number must be registered before it can be used. The by-name functions obtain the number
 * first, then hand over to the by-ID ones. Numbers depend on registration order and may differ
 * between processes, so the name is what travels. The table has no lock of its own, and QClipboard
 * belongs to the GUI thread.
 */
#include "groundkit/orbclipboardutils.h"

#include "platform/exceptions.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <cstring>
#include <map>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

// Both ends count, so 0xFFFF - 0xC000 + 1 = 16384 names fit.
constexpr int kFirstFormat = 0xC000;
constexpr int kLastFormat = 0xFFFF;
const char kMimePrefix[] = "application/x-workbench-";

// The two members mirror each other: numbers[names[i]] is kFirstFormat + i. Entries are not
// removed or reordered, since that would change numbers callers already hold.
struct Registry {
    std::vector<std::string> names;  // index + kFirstFormat is the number
    std::map<std::string, int> numbers;
};

Registry& Formats()
{
    static Registry registry;
    return registry;
}

// Qt's clipboard needs a QGuiApplication; with a console application or none this gives null,
// which callers must check.
QClipboard* Clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
}

// '%' is outside the set and so gets escaped itself, which keeps decoding unambiguous.
bool PlainMimeByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '+';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The format name carried by a MIME type of ours; false for any other type.
bool NameOfMimeType(const QString& mime, std::string& name)
{
    const QByteArray type = mime.toLatin1();
    if (!type.startsWith(kMimePrefix)) return false;
    name.clear();
    // sizeof counts the closing zero byte, hence the - 1.
    for (qsizetype i = sizeof kMimePrefix - 1; i < type.size(); ++i) {
        if (type[i] != '%') {
            name += type[i];
            continue;
        }
        // The bound covers both digits, and lo is read only after hi proved valid. "%20" gives 2 *
        // 16 + 0 = 32, a space.
        const int hi = i + 2 < type.size() ? HexValue(type[i + 1]) : -1;
        const int lo = hi >= 0 ? HexValue(type[i + 2]) : -1;
        if (lo < 0) return false;
        name += char(hi * 16 + lo);
        i += 2;
    }
    return !name.empty();
}

}  // namespace

int RegisterClipboardFormat(const std::string& name)
{
    if (name.empty()) return 0;
    Registry& r = Formats();
    const auto it = r.numbers.find(name);
    if (it != r.numbers.end()) return it->second;
    // With 16384 names the next number would be 0x10000, so 0 is returned instead.
    if (kFirstFormat + int(r.names.size()) > kLastFormat) return 0;
    const int number = kFirstFormat + int(r.names.size());
    r.names.push_back(name);
    r.numbers.emplace(name, number);
    return number;
}

std::string ClipboardFormatName(int format)
{
    const Registry& r = Formats();
    // Numbers below 0xC000, including the 0 of a failed registration, give a negative index and so
    // an empty name.
    const long index = long(format) - kFirstFormat;
    return index >= 0 && index < long(r.names.size()) ? r.names[std::size_t(index)] : std::string();
}

std::string ClipboardFormatMimeType(const std::string& name)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string mime = kMimePrefix;
    // Unsigned, so that bytes from 0x80 up give a valid index after the shift. "My Data" becomes
    // "My%20Data".
    for (const unsigned char c : name) {
        if (PlainMimeByte(c)) {
            mime += char(c);
        } else {
            mime += '%';
            mime += kHex[c >> 4];
            mime += kHex[c & 15];
        }
    }
    return mime;
}

int GetClipboardFormatID(const std::string& name)
{
    QClipboard* clipboard = Clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data) return -1;
    std::string onClipboard;
    for (const QString& mime : data->formats()) {
        // Registering here gives a name put there by another process a number that
        // LoadStringFromClipboardByID can resolve.
        if (NameOfMimeType(mime, onClipboard) && onClipboard == name) return RegisterClipboardFormat(onClipboard);
    }
    return -1;
}

void SaveToClipboardByID(int format, const void* data, std::size_t count)
{
    const std::string name = ClipboardFormatName(format);
    if (name.empty()) throw platform::Exception("Unknown clipboard format " + std::to_string(format));
    QClipboard* clipboard = Clipboard();
    if (!clipboard) throw platform::Exception("The clipboard is not available");
    std::unique_ptr<QMimeData> mime;
    try {
        // A larger count would turn negative as qsizetype; throwing bad_alloc reuses the message
        // below.
        if (count > std::size_t(std::numeric_limits<qsizetype>::max())) throw std::bad_alloc();
        // Zero-filled, so null data with a count stores that many zero bytes.
        QByteArray block(qsizetype(count), '\0');
        if (data && count) std::memcpy(block.data(), data, count);
        mime = std::make_unique<QMimeData>();
        mime->setData(QString::fromLatin1(ClipboardFormatMimeType(name)), block);
    } catch (const std::bad_alloc&) {
        throw platform::Exception("Can't allocate enought memory for clipboard");
    }
    // The clipboard takes ownership. This comes last, so a failure above leaves the old contents
    // in place.
    clipboard->setMimeData(mime.release());
}

void SaveStringToClipboardByID(int format, const std::string& text)
{
    SaveToClipboardByID(format, text.c_str(), text.size() + 1);
}

void SaveToClipboardByName(const std::string& name, const void* data, std::size_t count)
{
    // An empty name yields 0, which SaveToClipboardByID refuses with an exception.
    SaveToClipboardByID(RegisterClipboardFormat(name), data, count);
}

void SaveStringToClipboardByName(const std::string& name, const std::string& text)
{
    SaveStringToClipboardByID(RegisterClipboardFormat(name), text);
}

std::string LoadStringFromClipboardByID(int format)
{
    try {
        const std::string name = ClipboardFormatName(format);
        QClipboard* clipboard = Clipboard();
        const QMimeData* data = clipboard && !name.empty() ? clipboard->mimeData() : nullptr;
        const QString mime = QString::fromLatin1(ClipboardFormatMimeType(name));
        if (!data || !data->hasFormat(mime)) return {};
        const QByteArray bytes = data->data(mime);
        // strnlen stops at the block's end when another program stored no zero byte.
        return std::string(bytes.constData(), strnlen(bytes.constData(), std::size_t(bytes.size())));
    } catch (...) {
        return {};
    }
}

std::string LoadStringFromClipboardByName(const std::string& name)
{
    if (name.empty()) return {};
    const int format = GetClipboardFormatID(name);
    return format == -1 ? std::string() : LoadStringFromClipboardByID(format);
}

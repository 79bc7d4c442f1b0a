#include "groundkit/xmltree_p.h"
#include "groundkit/xmlunit_p.h"

#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

using namespace xmlbytes;

// ---------------------------------------------------------------------------
// Writer

namespace {

// Each byte's reference "&#<code>;" in one word: the text in the low bytes,
// in memory order, and its length (3 to 7) in the top byte. A value is
// written with one 8-byte store per byte, each store advancing by the length
// so that the next one overwrites the spare bytes.
static_assert(std::endian::native == std::endian::little, "references are stored as little-endian words");

constexpr std::array<uint64_t, 256> MakeReferences()
{
    std::array<uint64_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int code = b;
        if (b >= 0xC0 && b <= 0xDF) code = b - 0xC0 + 1040;
        else if (b >= 0xE0) code = b - 0xE0 + 1072;
        else if (b == 0xA8) code = 1025;
        else if (b == 0xB8) code = 1105;
        table[size_t(b)] = ReferenceWord(code) | uint64_t(3 + DecimalDigits(code)) << 56;
    }
    return table;
}

constexpr std::array<uint64_t, 256> kReferences = MakeReferences();
constexpr size_t kLongestReference = 7;

[[gnu::always_inline]] inline char* PutReference(char* o, unsigned char b)
{
    const uint64_t word = kReferences[b];
    std::memcpy(o, &word, 8);
    return o + (word >> 56);
}

// Writes up to 7 bytes per value byte and stores 8 bytes past the last one.
[[gnu::always_inline]] inline char* EncodeValue(char* o, const unsigned char* p, const unsigned char* end)
{
    for (; end - p >= 4; p += 4) {
        o = PutReference(o, p[0]);
        o = PutReference(o, p[1]);
        o = PutReference(o, p[2]);
        o = PutReference(o, p[3]);
    }
    for (; p != end; ++p) o = PutReference(o, *p);
    return o;
}

// Names are short: a few fixed-size moves instead of a call into the C
// library. Reads and writes exactly n bytes.
[[gnu::always_inline]] inline char* CopyName(char* o, const char* s, size_t n)
{
    if (n >= 8) {
        if (n > 16) {
            std::memcpy(o, s, n);
            return o + n;
        }
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(o, &a, 8);
        std::memcpy(o + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(o, &a, 4);
        std::memcpy(o + n - 4, &b, 4);
    } else if (n > 0) {
        o[0] = s[0];
        o[n / 2] = s[n / 2];
        o[n - 1] = s[n - 1];
    }
    return o + n;
}

// Indentation in 16-byte stores; writes up to 15 bytes past the n spaces.
[[gnu::always_inline]] inline char* PutSpaces(char* o, size_t n)
{
    static constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                         ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (size_t i = 0; i < n; i += 16) std::memcpy(o + i, kSpaces, 16);
    return o + n;
}

}  // namespace

class XMLWriter {
public:
    // Output goes to exactly one of: a stream, a file descriptor, a string.
    explicit XMLWriter(platform::TStream* stream) : stream_(stream) {}
    explicit XMLWriter(std::string* text) : text_(text) {}
    explicit XMLWriter(int fd) : fd_(fd), capacity_(kChunk) {}
    ~XMLWriter();
    XMLWriter(const XMLWriter&) = delete;
    XMLWriter& operator=(const XMLWriter&) = delete;

    // False when the file descriptor did not take every byte; Error() then
    // tells why.
    bool Write(const TXMLElement* root);
    int Error() const { return error_; }

    // Raises EXMLError, before anything is written, when the text of the
    // element would be too large for the reader (2 GiB or more).
    static void CheckSize(const TXMLElement* root);

private:
    // The bytes of the element's text, or, unless exact, a bound of them
    // from the sizes of the attribute lists (at most 7 bytes a value byte).
    static uint64_t TextSize(const TXMLElement* root, bool exact);
    // The same for the two lines of one element at that depth, and for the
    // subtrees of the siblings from first to last at that depth; these stop
    // at the first sibling after stopAfter elements, and first is moved there.
    static uint64_t LinesSize(const TXMLElement* e, uint64_t depth, bool exact);
    static uint64_t SubtreesSize(TXMLElement* const*& first, TXMLElement* const* last, uint64_t depth, bool exact,
                                 size_t stopAfter);

    // Streams and strings take the text in pieces of this size.
    static constexpr size_t kBuffer = 1 << 18;
    // A file gets the text in chunks of this size. A text that does not fit
    // into one is written by a second thread while the rest is encoded; the
    // encoder waits only when all kRing chunks are waiting to be written.
    static constexpr size_t kChunk = 1 << 20;
    static constexpr size_t kRing = 4;
    // Room behind the capacity for the stores that go past their end.
    static constexpr size_t kSlack = 64;
    // The written part of the file is handed to writeback in steps of this
    // size, so that the final fsync has little left to wait for.
    static constexpr size_t kSyncStep = kChunk;

    void StartLine(const TXMLElement* e, size_t depth);
    void EndLine(const TXMLElement* e, size_t depth);
    // The start line (or the end line) in one piece; false when it is too
    // long for a buffer.
    bool FastLine(const TXMLElement* e, size_t depth, bool end);
    // Byte-wise fallbacks for lines longer than a buffer.
    void Put(const char* s, size_t n);
    void Put(std::string_view s) { Put(s.data(), s.size()); }
    void Indent(size_t n);
    void Value(std::string_view value);

    // Passes on the buffer's text and makes room.
    void Flush();
    void Emit(const char* s, size_t n);
    // The file part: hand the current chunk over, and the writer thread.
    bool FileChunk(const char* s, size_t n);
    bool HandChunk();
    // Under mutex_: the current chunk waits for the writer thread.
    void QueueChunk();
    void Drain();
    void Stop();

    platform::TStream* stream_ = nullptr;
    std::string* text_ = nullptr;
    int fd_ = -1;
    bool ok_ = true;
    int error_ = 0;  // of the write that failed

    size_t capacity_ = kBuffer;
    std::unique_ptr<char[]> chunks_[kRing];
    char* buf_ = nullptr;
    size_t used_ = 0;
    size_t written_ = 0, synced_ = 0;  // bytes given to the file, and handed to writeback

    // Shared with the writer thread, under mutex_: chunk k (counted from the
    // start) lies in slot k % kRing; chunks below done_ are written, those
    // from done_ to handed_ wait.
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t sizes_[kRing] = {};
    size_t handed_ = 0, done_ = 0;
    bool finishing_ = false, stopping_ = false, failed_ = false;
};

XMLWriter::~XMLWriter() { Stop(); }

// Ends the writer thread, whatever it has left; the text is not wanted
// (an exception is on its way out, or everything has been written).
void XMLWriter::Stop()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void XMLWriter::Flush()
{
    Emit(buf_, used_);
    used_ = 0;
}

void XMLWriter::Emit(const char* s, size_t n)
{
    if (n == 0) return;
    if (text_) {
        text_->append(s, n);
    } else if (stream_) {
        // The count each write accepted is not checked: streams report their own failures.
        while (n > 0) {
            const int32_t part = int32_t(std::min<size_t>(n, 1 << 30));
            stream_->Write(s, part);
            s += part;
            n -= size_t(part);
        }
    } else if (ok_) {
        ok_ = HandChunk();
    }
}

// Straight into the file, from the calling thread.
bool XMLWriter::FileChunk(const char* s, size_t n)
{
    if (!platform::WriteAll(fd_, s, n)) {
        error_ = errno ? errno : EIO;  // read after the writer thread is joined
        return false;
    }
    written_ += n;
#if defined(__linux__)
    if (written_ - synced_ >= kSyncStep) {
        ::sync_file_range(fd_, off_t(synced_), off_t(written_ - synced_), SYNC_FILE_RANGE_WRITE);
        synced_ = written_;
    }
#endif
    return true;
}

// The first full chunk starts the writer thread; from then on every full
// chunk is queued for it and the encoder goes on in the next free slot.
bool XMLWriter::HandChunk()
{
    const size_t next = (handed_ + 1) % kRing;
    if (!chunks_[next]) chunks_[next].reset(new char[kChunk + kSlack]);
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&XMLWriter::Drain, this);
        } catch (const std::system_error&) {
            // No thread to be had: the text goes out from here.
            return FileChunk(buf_, used_);
        }
    }
    std::unique_lock lock(mutex_);
    QueueChunk();
    changed_.wait(lock, [&] { return failed_ || handed_ - done_ < kRing; });
    if (failed_) return false;
    buf_ = chunks_[handed_ % kRing].get();
    return true;
}

void XMLWriter::QueueChunk()
{
    sizes_[handed_ % kRing] = used_;
    ++handed_;
    changed_.notify_all();
}

void XMLWriter::Drain()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || finishing_ || done_ < handed_; });
        if (stopping_ || done_ == handed_) return;
        const char* s = chunks_[done_ % kRing].get();
        const size_t n = sizes_[done_ % kRing];
        lock.unlock();
        const bool ok = FileChunk(s, n);
        lock.lock();
        if (!ok) failed_ = true;
        else ++done_;
        changed_.notify_all();
        if (!ok) return;
    }
}

void XMLWriter::Put(const char* s, size_t n)
{
    while (n > 0) {
        if (used_ == capacity_) Flush();
        const size_t part = std::min(n, capacity_ - used_);
        std::memcpy(buf_ + used_, s, part);
        used_ += part;
        s += part;
        n -= part;
    }
}

void XMLWriter::Indent(size_t n)
{
    static const std::string spaces(256, ' ');
    while (n > 0) {
        const size_t part = std::min(n, spaces.size());
        Put(spaces.data(), part);
        n -= part;
    }
}

void XMLWriter::Value(std::string_view value)
{
    value = TrimView(value);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value.data());
    const unsigned char* const end = p + value.size();
    while (p != end) {
        const size_t room = (capacity_ - used_) / kLongestReference;
        if (room == 0) {
            Flush();
            continue;
        }
        const unsigned char* stop = p + std::min<size_t>(room, size_t(end - p));
        used_ = size_t(EncodeValue(buf_ + used_, p, stop) - buf_);
        p = stop;
    }
}

// The line written straight into the buffer with a bound worked out first,
// so that no byte needs a check of its own.
bool XMLWriter::FastLine(const TXMLElement* e, size_t depth, bool end)
{
    const std::string_view name = e->name_.View();
    const TXMLAttributes::Block* b = end ? nullptr : e->attributes_.block_;
    const uint32_t count = b ? b->count : 0;
    // "<", "/" or nothing, the name, ">\r\n"; each pair: a blank, the name,
    // "=\"", at most 7 bytes for each value byte, "\"".
    size_t need = 2 * depth + name.size() + 5;
    if (count) need += size_t(b->Used()) * kLongestReference + 4 * size_t(count) + 1;
    if (need > capacity_ - used_) {
        Flush();
        if (need > capacity_) return false;
    }
    char* o = PutSpaces(buf_ + used_, 2 * depth);
    *o++ = '<';
    if (end) *o++ = '/';
    o = CopyName(o, name.data(), name.size());
    // An empty name before attributes is written as a blank: the reader takes
    // the byte behind '<' as the name's first, so "< a=" would read as a name.
    if (count && name.empty()) *o++ = ' ';
    if (count) {
        const uint32_t* off = b->Offsets();
        const char* bytes = b->Bytes();
        for (uint32_t k = 0; k < 2 * count; k += 2) {
            *o++ = ' ';
            o = CopyName(o, bytes + off[k], off[k + 1] - off[k]);
            *o++ = '=';
            *o++ = '"';
            const std::string_view value = TrimView(std::string_view(bytes + off[k + 1], off[k + 2] - off[k + 1]));
            const unsigned char* p = reinterpret_cast<const unsigned char*>(value.data());
            o = EncodeValue(o, p, p + value.size());
            *o++ = '"';
        }
    }
    std::memcpy(o, ">\r\n", 3);
    used_ = size_t(o + 3 - buf_);
    return true;
}

void XMLWriter::StartLine(const TXMLElement* e, size_t depth)
{
    if (FastLine(e, depth, false)) return;
    Indent(2 * depth);
    Put("<", 1);
    Put(e->ElementNameView());
    const TXMLAttributes& a = e->Attributes();
    if (a.Count() && e->ElementNameView().empty()) Put(" ", 1);  // as in FastLine
    for (int i = 0, n = a.Count(); i < n; ++i) {
        Put(" ", 1);
        Put(a.NameView(i));
        Put("=\"", 2);
        Value(a.ValueView(i));
        Put("\"", 1);
    }
    Put(">\r\n", 3);
}

void XMLWriter::EndLine(const TXMLElement* e, size_t depth)
{
    if (FastLine(e, depth, true)) return;
    Indent(2 * depth);
    Put("</", 2);
    Put(e->ElementNameView());
    Put(">\r\n", 3);
}

static inline void Prefetch(const TXMLElement* e)  // its name and attributes
{
    __builtin_prefetch(e);
    __builtin_prefetch(reinterpret_cast<const char*>(e) + 64);
    __builtin_prefetch(reinterpret_cast<const char*>(e) + 128);
}

bool XMLWriter::Write(const TXMLElement* root)
{
    chunks_[0].reset(new char[capacity_ + kSlack]);
    buf_ = chunks_[0].get();
    // Pre-order without recursion: (element, index of its next child).
    std::vector<std::pair<const TXMLElement*, size_t>> stack{{root, 0}};
    StartLine(root, 0);
    while (!stack.empty() && ok_) {
        auto& [e, next] = stack.back();
        if (next == e->children_.size()) {
            EndLine(e, stack.size() - 1);
            stack.pop_back();
            continue;
        }
        const TXMLElement* child = e->children_[next++];
        // The tree is read in a pointer chase: fetch the next siblings and
        // the child's list ahead.
        if (next < e->children_.size()) Prefetch(e->children_[next]);
        if (next + 1 < e->children_.size()) Prefetch(e->children_[next + 1]);
        if (!child->children_.empty()) __builtin_prefetch(child->children_.data());
        StartLine(child, stack.size());
        stack.emplace_back(child, 0);
    }
    if (!ok_) return false;
    if (fd_ < 0) {
        Flush();
        return true;
    }
    // A text that fits into one chunk is written without a second thread.
    if (!thread_.joinable()) return FileChunk(buf_, used_);
    // The last, partly filled chunk goes to the writer thread too.
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        QueueChunk();
    }
    thread_.join();
    return !failed_;
}

namespace {

// Texts this large are refused; only tests lower it.
constexpr uint64_t kReadableText = uint64_t(1) << 31;
std::atomic<uint64_t> gSaveLimit{kReadableText};

}  // namespace

void SetXMLSaveLimit(uint64_t bytes) { gSaveLimit = bytes ? bytes : kReadableText; }

uint64_t XMLWriter::LinesSize(const TXMLElement* e, uint64_t depth, bool exact)
{
    // Both lines: 2d spaces each, "<" and "</", the name twice, ">\r\n" twice.
    const size_t name = e->name_.View().size();
    uint64_t size = 4 * depth + 2 * name + 9;
    const TXMLAttributes::Block* b = e->attributes_.block_;
    if (!b || b->count == 0) return size;
    // Each pair: a blank, the name, "=\"", the value's references, "\"".
    size += 4 * uint64_t(b->count) + (name == 0 ? 1 : 0);
    if (!exact) return size + kLongestReference * uint64_t(b->Used());
    const uint32_t* off = b->Offsets();
    for (uint32_t k = 0; k < 2 * b->count; k += 2) {
        size += off[k + 1] - off[k];
        for (const char c : TrimView(std::string_view(b->Bytes() + off[k + 1], off[k + 2] - off[k + 1])))
            size += kReferences[static_cast<unsigned char>(c)] >> 56;
    }
    return size;
}

uint64_t XMLWriter::SubtreesSize(TXMLElement* const*& first, TXMLElement* const* last, uint64_t depth, bool exact,
                                 size_t stopAfter)
{
    uint64_t size = 0;
    size_t elements = 0;
    // Pre-order without recursion: the siblings still to go at each level.
    std::vector<std::pair<TXMLElement* const*, TXMLElement* const*>> stack{{first, last}};
    while (!stack.empty()) {
        auto& [next, end] = stack.back();
        if (next == end || (stack.size() == 1 && elements >= stopAfter)) {
            if (stack.size() == 1) first = next;
            stack.pop_back();
            continue;
        }
        const TXMLElement* e = *next++;
        if (next != end) Prefetch(*next);
        if (end - next > 1) Prefetch(next[1]);
        size += LinesSize(e, depth + stack.size() - 1, exact);
        ++elements;
        if (!e->children_.empty()) stack.emplace_back(e->children_.data(), e->children_.data() + e->children_.size());
    }
    return size;
}

uint64_t XMLWriter::TextSize(const TXMLElement* root, bool exact)
{
    // The first children of the root are measured here; what a large
    // document has beyond them is shared out among threads, so that the
    // measuring costs little beside the writing.
    constexpr size_t kAlone = size_t(1) << 14;
    uint64_t size = LinesSize(root, 0, exact);
    TXMLElement* const* next = root->children_.data();
    TXMLElement* const* const end = next + root->children_.size();
    size += SubtreesSize(next, end, 1, exact, kAlone);
    const size_t rest = size_t(end - next);
    if (rest == 0) return size;
    const unsigned parts =
        unsigned(std::min<size_t>({rest, std::max(1u, std::thread::hardware_concurrency()), size_t(8)}));
    struct Part {
        uint64_t size = 0;
        std::exception_ptr error;
    };
    std::vector<Part> results(parts);
    auto measure = [&](unsigned k) {
        try {
            TXMLElement* const* from = next + rest * k / parts;
            results[k].size = SubtreesSize(from, next + rest * (k + 1) / parts, 1, exact, SIZE_MAX);
        } catch (...) {
            results[k].error = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(parts);
    std::exception_ptr failed;  // raised once every thread is joined
    for (unsigned k = 1; k < parts && !failed; ++k) {
        try {
            threads.emplace_back(measure, k);
        } catch (const std::system_error&) {
            measure(k);  // no thread to be had: measured here
        } catch (...) {
            failed = std::current_exception();
        }
    }
    if (!failed) measure(0);
    for (std::thread& t : threads) t.join();
    if (failed) std::rethrow_exception(failed);
    for (const Part& r : results) {
        if (r.error) std::rethrow_exception(r.error);
        size += r.size;
    }
    return size;
}

void XMLWriter::CheckSize(const TXMLElement* root)
{
    const uint64_t limit = gSaveLimit.load(std::memory_order_relaxed);
    if (TextSize(root, false) < limit) return;
    const uint64_t size = TextSize(root, true);
    if (size < limit) return;
    const std::string most = limit == kReadableText ? "2 GiB" : std::to_string(limit) + " bytes";
    throw EXMLError("The document is too large for saving: its text would take " + std::to_string(size) +
                    " bytes (" + most + " or more).");
}

void SaveXMLToStream(const TXMLElement* element, platform::TStream* stream)
{
    if (!element || !stream) return;
    XMLWriter::CheckSize(element);
    XMLWriter(stream).Write(element);
}

std::string SaveXMLToString(const TXMLElement* element)
{
    std::string text;
    if (!element) return text;
    XMLWriter::CheckSize(element);
    XMLWriter(&text).Write(element);
    return text;
}

bool SaveXMLToFile(const TXMLElement* element, const std::string& fileName, std::string* reason)
{
    auto fail = [reason](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    if (!element) return fail("There is no document to save.");
    try {
        XMLWriter::CheckSize(element);
        // The text goes to a temporary file beside the target, which takes the
        // target's place only once all of it is on disk.
        platform::TAtomicFile file(fileName);
        XMLWriter writer(file.Fd());
        if (!writer.Write(element))
            return fail("Unable to write to " + fileName + ": " + platform::SystemErrorText(writer.Error()));
        file.Commit();
    } catch (const EXMLError& e) {
        return fail(e.Message());
    } catch (const platform::EStreamError& e) {
        return fail(e.Message());
    }
    if (reason) reason->clear();
    return true;
}

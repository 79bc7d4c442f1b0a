#include "groundkit/xmlreader_p.h"

#include "groundkit/superfilestreams.h"
#include "platform/stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

// ---------------------------------------------------------------------------
// Reading in chunks

struct XMLReader::Chunk {
    int64_t from = 0, to = 0;  // its first tag, and the next chunk's
    std::vector<Frame> open;   // what was left open, with its children in done
    std::vector<TXMLElement*> done;
    bool ok = false;  // read up to exactly `to`

    void Free() { FreeAll(open, done); }
};

void XMLReader::ReadChunk(Chunk& chunk, bool first)
{
    stopAt_ = chunk.to;
    if (first) RootStartTag();
    Tags(true);
    chunk.ok = Offset(p_) == chunk.to;  // the last chunk's `to` is the input's end
    chunk.open.swap(open_);
    chunk.done.swap(done_);
}

namespace {

// The first '<' at or behind from that begins a line (behind a line break
// and blanks), or nil.
const char* TagLine(const char* from, const char* end)
{
    for (const char* p = from; p < end;) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf) return nullptr;
        p = lf + 1;
        while (p < end && (*p == ' ' || *p == '\r')) ++p;
        if (p < end && *p == '<') return p;
    }
    return nullptr;
}

// Documents this large are read in chunks; chunks to read, 0: as the
// processor allows. Only tests change them.
std::atomic<size_t> gChunkedFrom{size_t(8) << 20};
std::atomic<unsigned> gChunks{0};

}  // namespace

unsigned XMLChunksFor(int64_t size)
{
    if (size < 2 || uint64_t(size) < gChunkedFrom.load()) return 1;
    if (const unsigned chunks = gChunks.load()) return chunks;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return unsigned(std::clamp<int64_t>(size / (int64_t(4) << 20), 1, std::min(cores, 8u)));
}

std::unique_ptr<TXMLElement> XMLReader::ReadInChunks(const Source& source, unsigned count)
{
    // Chunks begin at tag lines found near even places; a chunk ends where
    // the next begins.
    std::vector<Chunk> chunks(1);
    {
        std::unique_ptr<TSuperFileStream> probe;
        std::unique_ptr<char[]> window;
        constexpr int32_t kWindow = 1 << 16;
        if (source.text.empty()) {
            probe = std::make_unique<TSuperFileStream>(source.fileName, 0);
            window.reset(new char[kWindow]);
        }
        for (unsigned k = 1; k < count; ++k) {
            const int64_t near = source.size / count * k;
            int64_t at = -1;
            if (probe) {
                probe->Seek(near, platform::soFromBeginning);
                const int32_t n = probe->Read(window.get(), kWindow);
                if (const char* line = TagLine(window.get(), window.get() + std::max(n, 0)))
                    at = near + (line - window.get());
            } else {
                const char* begin = source.text.data();
                const char* end = begin + std::min<int64_t>(source.size, near + kWindow);
                if (const char* line = TagLine(begin + near, end)) at = line - begin;
            }
            if (at > chunks.back().from) {
                chunks.back().to = at;
                chunks.emplace_back().from = at;
            }
        }
        chunks.back().to = source.size;
    }
    if (chunks.size() < 2) return nullptr;

    auto work = [&source](Chunk& chunk, bool first) {
        try {
            if (source.text.empty()) {
                TSuperFileStream stream(source.fileName, 0);
                stream.Seek(chunk.from, platform::soFromBeginning);
                XMLReader reader(&stream);
                reader.blockOffset_ = chunk.from;
                reader.ReadChunk(chunk, first);
            } else {
                XMLReader reader(source.text.substr(size_t(chunk.from)), chunk.from);
                reader.ReadChunk(chunk, first);
            }
        } catch (...) {
            chunk.Free();
            chunk.ok = false;
        }
    };
    std::vector<std::thread> threads;
    for (size_t k = 1; k < chunks.size(); ++k) {
        try {
            threads.emplace_back(work, std::ref(chunks[k]), false);
        } catch (const std::system_error&) {
            work(chunks[k], false);  // no thread to be had: read it here
        }
    }
    work(chunks[0], true);
    for (std::thread& t : threads) t.join();

    // Join the pieces as one reading would have: end tags left over in a
    // chunk close what the chunks before left open.
    std::vector<Frame> open;
    std::vector<TXMLElement*> done;
    bool closed = false, ok = true;
    for (Chunk& c : chunks) {
        if (closed) break;
        if (!c.ok) {
            ok = false;
            break;
        }
        const size_t top = c.open.empty() ? c.done.size() : c.open.front().firstChild;
        size_t i = 0;
        for (; i < top && ok && !closed; ++i) {
            TXMLElement* e = c.done[i];
            if (open.empty()) {
                ok = false;  // something outside the root
                break;
            }
            c.done[i] = nullptr;
            if (e) {
                done.push_back(e);
            } else {
                Finish(open, done);
                closed = open.empty();
            }
        }
        if (!ok || closed) break;
        for (size_t f = 0; f < c.open.size(); ++f) {
            open.push_back({c.open[f].element, done.size()});
            const size_t to = f + 1 < c.open.size() ? c.open[f + 1].firstChild : c.done.size();
            for (size_t j = c.open[f].firstChild; j < to; ++j) done.push_back(c.done[j]);
        }
        c.open.clear();
        c.done.clear();
    }
    for (Chunk& c : chunks) c.Free();
    if (!ok || !closed || done.size() != 1) {
        FreeAll(open, done);
        return nullptr;
    }
    return std::unique_ptr<TXMLElement>(done.front());
}

void SetXMLChunkedReading(size_t fromBytes, unsigned chunks)
{
    gChunkedFrom = fromBytes;
    gChunks = chunks;
}


// The faster ways of reading a start tag, tried before the byte-wise one:
// 64-bit words within a block, and 512-bit vectors where the processor has
// them. Each takes only what it can read in one piece and leaves anything
// else to the byte-wise way, with nothing consumed.
#include "groundkit/xmlreader_p.h"

#include "groundkit/xmlreferences_p.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

using namespace xmlbytes;

// The written form of each reference ("&#", the digits and ';', read as a
// little-endian word) mapped straight to its byte. Codes compete for slots;
// the Cyrillic letters and ASCII go in first, and a code that lost its slot
// is decoded digit by digit. Free slots hold a key no text can give.
struct ReferenceTable {
    static constexpr int kBits = 14;
    static constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    static constexpr uint64_t kFree = ~uint64_t(0);
    uint64_t key[1 << kBits];
    unsigned char byte[1 << kBits];

    static constexpr uint32_t Slot(uint64_t key) { return uint32_t((key * kMul) >> (64 - kBits)); }
    constexpr ReferenceTable() : key(), byte()
    {
        for (uint64_t& k : key) k = kFree;
        auto put = [this](int code) {
            const uint64_t k = ReferenceWord(code);
            const uint32_t slot = Slot(k);
            if (key[slot] == kFree) {
                key[slot] = k;
                byte[slot] = kCodes.byte[code];
            }
        };
        for (int code = 1040; code <= 1103; ++code) put(code);
        put(1025);
        put(1105);
        for (int code = 0; code < 256; ++code) put(code);
        for (int code = 256; code < 10000; ++code) put(code);
    }
};
constexpr ReferenceTable kReferenceTable;

// The byte of the reference "&#<digits>" that spans length bytes from start
// up to its ';', or -1 when it is not one of the table's written forms.
// The eight bytes from start may be read.
[[gnu::always_inline]] static inline int TableReference(const char* start, size_t length)
{
    if constexpr (std::endian::native != std::endian::little) return -1;
    // The key keeps the ';': a text whose first ';' lies further on cannot
    // match, so the length needs no check of its own. A key from text never
    // keeps more than 7 bytes, so it can never be the free slots' mark.
    static constexpr uint64_t kKeep[8] = {0, 0, 0, 0xFFFFFFFFull, 0xFFFFFFFFFFull, 0xFFFFFFFFFFFFull,
                                          0xFFFFFFFFFFFFFFull, 0};
    uint64_t word;
    std::memcpy(&word, start, 8);
    const uint64_t key = word & kKeep[length & 7];
    const uint32_t slot = ReferenceTable::Slot(key);
    return kReferenceTable.key[slot] == key ? kReferenceTable.byte[slot] : -1;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define XML_WIDE_DECODING 1
// Whether this processor has what ReadStartTagWide uses.
static bool WideProcessor()
{
    static const bool able = [] {
        __builtin_cpu_init();
        // Every processor with these has LZCNT too.
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("bmi2");
    }();
    return able;
}

static std::atomic<bool>& WideSwitch()
{
    static std::atomic<bool> on{WideProcessor()};
    return on;
}

static bool WideDecoding() { return WideSwitch().load(std::memory_order_relaxed); }
#endif

bool XMLWideReadingAvailable()
{
#if defined(XML_WIDE_DECODING)
    return WideProcessor();
#else
    return false;
#endif
}

void SetXMLWideReading(bool on)
{
#if defined(XML_WIDE_DECODING)
    WideSwitch().store(on && WideProcessor(), std::memory_order_relaxed);
#else
    (void)on;
#endif
}

[[gnu::always_inline]] inline const char* XMLReader::ValueInBlock(const char* p, const char* e, char*& o) const
{
    if (e - p < 2 || !BeginsReference(p)) {
        // Not encoded: taken as it stands.
        const char* quote = static_cast<const char*>(std::memchr(p, '"', size_t(e - p)));
        if (quote) {
            CopyBytes(o, p, size_t(quote - p));
            o += quote - p;
        }
        return quote;
    }
    // Written references, 64 bytes at a time: every ';' before the closing
    // quote ends one that begins just behind the previous one. Anything
    // else (other forms, text behind them, the block's end) goes the careful way.
    char* w = o;
    const char* start = p;
    for (const char* chunk = p; chunk < e && limit_ - chunk >= 64 + 8; chunk += 64) {
        Marks m = FindMarks(chunk, std::min<size_t>(64, size_t(e - chunk)), limit_);
        if (m.quote) m.semi &= (m.quote & (~m.quote + 1)) - 1;
        while (m.semi) {
            const char* semi = chunk + size_t(__builtin_ctzll(m.semi));
            m.semi &= m.semi - 1;
            const int byte = TableReference(start, size_t(semi - start));
            if (byte < 0) {
                o = w;
                return ReferencesInBlock(start, e, o);
            }
            *w++ = char(byte);
            start = semi + 1;
        }
        if (m.quote) {
            const char* quote = chunk + __builtin_ctzll(m.quote);
            o = w;
            return quote == start ? quote : ReferencesInBlock(start, e, o);
        }
    }
    o = w;
    return ReferencesInBlock(start, e, o);
}

[[gnu::noinline]] const char* XMLReader::ReferencesInBlock(const char* p, const char* e, char*& o) const
{
    char* w = o;
    const char* const limit = limit_;  // a local: the byte stores could alias the member
    const char* start = p;
    bool dropping = false;  // text behind the references is dropped
    for (const char* chunk = p; chunk < e; chunk += 64) {
        Marks m = FindMarks(chunk, std::min<size_t>(64, size_t(e - chunk)), limit);
        const char* quote = nullptr;
        if (m.quote) {
            quote = chunk + __builtin_ctzll(m.quote);
            m.semi &= (m.quote & (~m.quote + 1)) - 1;
        }
        while (m.semi && !dropping) {
            const char* semi = chunk + __builtin_ctzll(m.semi);
            m.semi &= m.semi - 1;
            const size_t length = size_t(semi - start);
            if (limit - start >= 8) {
                const int byte = TableReference(start, length);
                if (byte >= 0) {
                    *w++ = char(byte);
                    start = semi + 1;
                    continue;
                }
            }
            if (!BeginsReference(start)) {
                dropping = true;
                break;
            }
            // Inside a block a value has a tag's bytes before it.
            *w++ = DecodeReference(start, semi, true);
            start = semi + 1;
        }
        if (quote) {
            if (!dropping && quote - start >= 2 && BeginsReference(start)) SlowReference(start, start);
            o = w;
            return quote;
        }
    }
    return nullptr;
}

// Eight bytes ASCII lower-cased at once.
[[gnu::always_inline]] static inline uint64_t LowerWord(uint64_t x)
{
    const uint64_t low7 = x & 0x7F7F7F7F7F7F7F7Full;
    const uint64_t upper = (low7 + 0x3F3F3F3F3F3F3F3Full) & ~(low7 + 0x2525252525252525ull) & ~x & 0x8080808080808080ull;
    return x | (upper >> 2);
}

// Bits 7, 15, ... set where the word's bytes equal c's.
[[gnu::always_inline]] static inline uint64_t BytesEqual(uint64_t x, uint64_t c)
{
    const uint64_t d = x ^ c;
    return (d - 0x0101010101010101ull) & ~d & 0x8080808080808080ull;
}

// Attributes a start tag may have to be read in one piece.
constexpr uint32_t kPairsInBlock = 32;

// Whether two of the count names of an attribute list as the in-block
// readers lay it out (name i from offsets[2i] to offsets[2i + 1] in base)
// are the same: a repeated name takes the first one's place, which is left
// to the byte-wise way. Names are compared only where their lengths meet,
// which in most tags is nowhere. The 8 bytes from each name may be read.
[[gnu::always_inline]] static inline bool SameName(const char* a, const char* b, uint32_t length)
{
    if (length == 0) return true;
    if (length > 8) return std::memcmp(a, b, length) == 0;
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    return ((x ^ y) & (~uint64_t(0) >> (64 - 8 * length))) == 0;  // the first length bytes
}

[[gnu::always_inline]] static inline bool RepeatsAName(const char* base, const uint32_t* offsets, uint32_t count)
{
    uint64_t lengths = 0;  // bit l: a name of length l (63: or more) came before
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t start = offsets[2 * i], length = offsets[2 * i + 1] - start;
        const uint64_t bit = uint64_t(1) << std::min<uint32_t>(length, 63);
        if (lengths & bit)
            for (uint32_t j = 0; j < i; ++j)
                if (offsets[2 * j + 1] - offsets[2 * j] == length && SameName(base + offsets[2 * j], base + start, length))
                    return true;
        lengths |= bit;
    }
    return false;
}

bool XMLReader::ReadStartTagInBlock()
{
    if constexpr (std::endian::native != std::endian::little) return false;
    // Locals instead of p_: stores through the byte buffers could alias it.
    // A text held whole is taken a block at a time too, which bounds the
    // room a tag may need; anything unusual (a tag past the block, many or
    // repeated attributes) goes the byte-wise way, which starts over.
    constexpr uint32_t kPairs = kPairsInBlock;
    const char* p = p_;
    const char* const e = end_ - p_ > kBlock ? p_ + kBlock : end_;
    // The name begins with the byte behind '<', a blank too; only '>' there
    // ends it at once (the empty name).
    const char* const nameFrom = p - 1;
    const char* nameTo = nameFrom;
    char stop = *nameFrom;
    if (stop != '>') {
        while (e - p >= 8) {
            uint64_t x;
            std::memcpy(&x, p, 8);
            const uint64_t hit = BytesEqual(x, 0x2020202020202020ull) | BytesEqual(x, 0x3E3E3E3E3E3E3E3Eull);
            if (hit) {
                p += __builtin_ctzll(hit) / 8;
                break;
            }
            p += 8;
        }
        while (p != e && *p != ' ' && *p != '>') ++p;
        if (p == e) return false;
        nameTo = p;
        stop = *p++;
    }
    uint32_t offsets[2 * kPairs + 1];
    offsets[0] = 0;
    uint32_t count = 0;
    char* base = nullptr;
    if (stop == ' ') {
        // What the tag leaves in bytes_ is never longer than the tag itself.
        bytes_.clear();
        base = bytes_.Extend(size_t(e - p));
        char* w = base;
        for (;;) {
            while (p != e && IsBlank(static_cast<unsigned char>(*p))) ++p;
            if (p == e) return false;
            if (*p == '>') {
                ++p;
                break;
            }
            if (count == kPairs) return false;
            // The name runs up to '=' and is kept lower-cased and trimmed;
            // the value runs from behind the quote that follows to the next quote.
            char* const name = w;
            // Eight bytes at a time; the output never outruns the input, so
            // the whole word fits.
            while (e - p >= 8) {
                uint64_t x;
                std::memcpy(&x, p, 8);
                const uint64_t eq = BytesEqual(x, 0x3D3D3D3D3D3D3D3Dull);
                x = LowerWord(x);
                std::memcpy(w, &x, 8);
                if (eq) {
                    const int n = __builtin_ctzll(eq) / 8;
                    w += n;
                    p += n;
                    break;
                }
                w += 8;
                p += 8;
            }
            while (p != e && *p != '=') *w++ = AsciiLower(*p++);
            if (e - p < 2) return false;
            while (w != name && IsBlank(static_cast<unsigned char>(w[-1]))) --w;
            offsets[2 * count + 1] = uint32_t(w - base);
            const char* const to = ValueInBlock(p + 2, e, w);
            if (!to) return false;
            offsets[2 * count + 2] = uint32_t(w - base);
            ++count;
            p = to + 1;
        }
        if (RepeatsAName(base, offsets, count)) return false;  // bytes_ has room behind its end
    }
    p_ = p;
    OpenElementInBlock(nameFrom, nameTo, base, offsets, count);
    return true;
}

#if defined(XML_WIDE_DECODING)
// A start tag in the form the writer gives it, 64 bytes at a time from its
// name on: masks of the marks tell names, quoted values and references
// apart; the windows are checked as a whole ('=' then '"', values of nothing
// but "&#", 1 to 4 digits and ';' per reference, names right before '=');
// the byte of every reference is worked out at its ';' from the digits
// before it; then the lower-cased name bytes and the reference bytes are
// packed together, which is the attribute list's byte layout. The windows
// follow each other at fixed places, so that they do not wait for each
// other. Anything else is left to the other ways (false, nothing consumed).
// A byte value in every lane, kept in a register: the compiler would rather
// make it again in every round of a loop.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] static inline __m512i Held(char c)
{
    __m512i v = _mm512_set1_epi8(c);
    __asm__("" : "+v"(v));
    return v;
}

// n bytes copied 64 at a time, never past the end.
[[gnu::target("avx512f,avx512bw,bmi2"), gnu::always_inline]] static inline void CopyWide(void* to, const void* from,
                                                                                          size_t n)
{
    char* d = static_cast<char*>(to);
    const char* s = static_cast<const char*>(from);
    for (; n >= 64; n -= 64, d += 64, s += 64) _mm512_storeu_si512(d, _mm512_loadu_si512(s));
    if (n) {
        const __mmask64 rest = _bzhi_u64(~uint64_t(0), unsigned(n));
        _mm512_mask_storeu_epi8(d, rest, _mm512_maskz_loadu_epi8(rest, s));
    }
}

[[gnu::target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt,lzcnt")]] bool XMLReader::ReadStartTagWide()
{
    constexpr uint32_t kPairs = kPairsInBlock;
    const char* const limit = limit_;  // locals: the stores below could alias the members
    const char* const e = end_ - p_ > kBlock ? p_ + kBlock : end_;
    const char* const nameFrom = p_ - 1;
    if (limit_ - nameFrom < 64 || nameFrom - first_ < 4 || e <= nameFrom) return false;
    const __m512i first = _mm512_loadu_si512(nameFrom);
    // A blank as the name's first byte belongs to the name.
    const uint64_t nameStops =
        ((_mm512_cmpeq_epi8_mask(first, _mm512_set1_epi8(' ')) & ~uint64_t(1)) |
         _mm512_cmpeq_epi8_mask(first, _mm512_set1_epi8('>'))) &
        _bzhi_u64(~uint64_t(0), unsigned(std::min<size_t>(64, size_t(e - nameFrom))));
    if (!nameStops) return false;
    const size_t nameLength = size_t(_tzcnt_u64(nameStops));
    const char* const nameTo = nameFrom + nameLength;
    uint32_t offsets[2 * kPairs + 1];
    offsets[0] = 0;
    uint32_t names = 0, values = 0;
    char* base = nullptr;
    const char* p = nameTo + 1;
    if (*nameTo == ' ') {
        if (nameLength >= 63) return false;
        bytes_.clear();
        base = bytes_.Extend(size_t(e - nameFrom));
        char* w = base;
        const __m512i zero = Held('0'), nine = Held(9), kOne = Held('1');
        // d, d * 10, d * 100 and d * 1000 in their low 8 bits, for the digits d.
        const __m512i units =
            _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0));
        const __m512i tens = _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0));
        const __m512i hundreds = _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_setr_epi8(0, 100, char(200), 44, char(144), char(244), 88, char(188), 32, char(132), 0, 0, 0,
                                  0, 0, 0));
        const __m512i thousands = _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_setr_epi8(0, char(232), char(208), char(184), char(160), char(136), 112, 88, 64, 40, 0, 0, 0,
                                  0, 0, 0));
        const __m512i blanks = Held(0x20);
        uint64_t wasInside = 0;  // 1: the window before ended inside quotes
        struct {
            uint64_t semi, quote, amp, hash, eq, blank, digit;
        } carry = {};  // the masks of the window before
        uint64_t bad = 0;
        uint64_t from = ~uint64_t(0) << (nameLength + 1);  // the attributes begin behind the name's ' '
        // Byte values held in registers for the whole tag.
        const __m512i kQuote = Held('"'), kGt = Held('>'), kSemi = Held(';'), kAmp = Held('&'), kHash = Held('#'), kEq = Held('='), kA = Held('A'), k32 = Held(32), k40 = Held(40), k3 = Held(3), k80 = Held(80), k25 = Held(25), k5 = Held(5), kLetterYo = Held(char(0xA8)), kLetterYoSmall = Held(char(0xB8));
        for (const char* b = nameFrom;; b += 64, from = ~uint64_t(0)) {
            if (limit - b < 64 || e <= b) return false;
            const uint64_t room = _bzhi_u64(~uint64_t(0), unsigned(std::min<size_t>(64, size_t(e - b)))) & from;
            const __m512i v = b == nameFrom ? first : _mm512_loadu_si512(b);
            const uint64_t quoteAll = _mm512_cmpeq_epi8_mask(v, kQuote);
            const uint64_t quote = quoteAll & room;
            // The tag ends at the first '>': one inside quotes fails the checks
            // of values, so the end is known without waiting for the quotes.
            const uint64_t gt = _mm512_cmpeq_epi8_mask(v, kGt) & room;
            const uint64_t region = gt ? _blsmsk_u64(gt) >> 1 & room : room;
            const uint64_t semi = _mm512_cmpeq_epi8_mask(v, kSemi);
            const uint64_t amp = _mm512_cmpeq_epi8_mask(v, kAmp);
            const uint64_t hash = _mm512_cmpeq_epi8_mask(v, kHash);
            const uint64_t digit = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, zero), nine);
            const uint64_t eqAll = _mm512_cmpeq_epi8_mask(v, kEq);
            const uint64_t blank = _mm512_cmple_epu8_mask(v, blanks);
            // What the byte before each one is: the masks shifted by one, the
            // last bit of the window before carried in (the bytes before the
            // tag's name lie outside what is checked).
            const uint64_t semiBefore = semi << 1 | carry.semi >> 63;
            const uint64_t quoteBefore = quoteAll << 1 | carry.quote >> 63;
            const uint64_t eqBefore = eqAll << 1 | carry.eq >> 63;
            // A quote right behind '=' opens a value, any other closes one.
            // Then the bytes from each opening quote up to its closing one
            // are the difference of the two masks (a value still open at the
            // window's start opens at its first byte); quotes that do not
            // take turns leave an opening one out or a closing one in.
            const uint64_t open = quote & eqBefore & region, close = quote & region & ~open;
            const uint64_t in = close - (open | wasInside);
            bad |= (open & ~in) | (close & in);
            const uint64_t outside = ~in & ~quote & room;
            const uint64_t eq = eqAll & outside & region;
            const uint64_t ampBefore = amp << 1 | carry.amp >> 63;
            const uint64_t hashBefore = hash << 1 | carry.hash >> 63;
            const uint64_t blankBefore = blank << 1 | carry.blank >> 63;
            // The digits 1 to 4 places before each byte, while they run
            // unbroken.
            const uint64_t run1 = digit << 1 | carry.digit >> 63;
            const uint64_t run2 = run1 & (digit << 2 | carry.digit >> 62);
            const uint64_t run3 = run2 & (digit << 3 | carry.digit >> 61);
            const uint64_t run4 = run3 & (digit << 4 | carry.digit >> 60);
            carry = {semi, quoteAll, amp, hash, eqAll, blank, digit};
            const uint64_t value = in & ~quote & region;
            const uint64_t ends = semi & value;
            const uint64_t nameBytes = outside & region & ~blank & ~eq;
            const uint64_t afterEnd = semiBefore | quoteBefore;  // where a reference may begin
            // In values: "&#", 1 to 4 digits, ';', each reference right behind the
            // last or the opening quote; a value closes behind a ';' or at once.
            // Outside: '=' right between a name and an opening quote; a name
            // ends at '=' only (a blank or a '>' right behind one is not ours).
            // Never five digits in a row.
            bad |= (value & (~(amp | hash | semi | digit) | (amp ^ afterEnd) | (hash ^ ampBefore) |
                             (digit & ~(run1 | hashBefore)) | (semi & ~run1) | (run4 & digit))) |
                   (close & ~afterEnd) | ((eqBefore & region) ^ open) | (eq & (blankBefore | quoteBefore | eqBefore)) |
                   (((blank & outside & region) | _blsi_u64(gt)) & ~(blankBefore | quoteBefore)) | (_blsi_u64(gt) & in);
            // The digits before each byte by their written bytes: their low
            // four bits are the digit, which also picks from the tables.
            const __m512i b1 = _mm512_loadu_si512(b - 1);
            const __m512i b2 = _mm512_loadu_si512(b - 2);
            const __m512i b3 = _mm512_loadu_si512(b - 3);
            const __m512i b4 = _mm512_loadu_si512(b - 4);
            const __m512i lastTwo =
                _mm512_add_epi8(_mm512_maskz_shuffle_epi8(run1, units, b1), _mm512_maskz_shuffle_epi8(run2, tens, b2));
            __m512i out = _mm512_add_epi8(lastTwo, _mm512_add_epi8(_mm512_maskz_shuffle_epi8(run3, hundreds, b3),
                                                                   _mm512_maskz_shuffle_epi8(run4, thousands, b4)));
            // Codes 1025, 1040-1103 and 1105 are the Cyrillic letters; every
            // other code gives its low 8 bits.
            const uint64_t thousand = run4 & _mm512_cmpeq_epi8_mask(b4, kOne);
            const uint64_t h0 = thousand & _mm512_cmpeq_epi8_mask(b3, zero);
            const uint64_t h1 = thousand & _mm512_cmpeq_epi8_mask(b3, kOne);
            const uint64_t letters = (h0 & _mm512_cmpge_epu8_mask(lastTwo, k40)) |
                                     (h1 & _mm512_cmple_epu8_mask(lastTwo, k3));
            out = _mm512_mask_sub_epi8(out, letters, out, k80);
            out = _mm512_mask_mov_epi8(out, h0 & _mm512_cmpeq_epi8_mask(lastTwo, k25),
                                       kLetterYo);
            out = _mm512_mask_mov_epi8(out, h1 & _mm512_cmpeq_epi8_mask(lastTwo, k5),
                                       kLetterYoSmall);
            // Names lower-cased.
            const uint64_t upper =
                _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, kA), k25);
            out = _mm512_mask_mov_epi8(out, nameBytes, _mm512_mask_add_epi8(v, upper, v, k32));
            const uint64_t keep = nameBytes | ends;
            _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, out));
            const uint32_t at = uint32_t(w - base);
            // Each '=' ends a name, each closing quote a value.
            for (uint64_t m = eq; m; m = _blsr_u64(m)) {
                if (names == kPairs) return false;
                offsets[2 * names++ + 1] = at + uint32_t(_mm_popcnt_u64(_bzhi_u64(keep, unsigned(_tzcnt_u64(m)))));
            }
            for (uint64_t m = close; m; m = _blsr_u64(m)) {
                if (values == names) return false;
                offsets[2 * values++ + 2] = at + uint32_t(_mm_popcnt_u64(_bzhi_u64(keep, unsigned(_tzcnt_u64(m)))));
            }
            w += _mm_popcnt_u64(keep);
            if (gt) {
                p = b + _tzcnt_u64(gt) + 1;
                break;
            }
            wasInside = in >> 63;
        }
        if (bad || values != names || RepeatsAName(base, offsets, names)) return false;
    }
    p_ = p;
    using Block = TXMLAttributes::Block;
    const uint32_t total = offsets[2 * names];
    TXMLElement* element = NewOpenElement(names ? Block::SizeFor(names, total) : 0);
    // A short name without blanks, lower-cased in the window it was found in.
    if (nameLength <= 15 && !(_mm512_cmple_epu8_mask(first, Held(0x20)) & _bzhi_u64(~uint64_t(0), unsigned(nameLength)))) {
        const uint64_t upper = _mm512_cmple_epu8_mask(_mm512_sub_epi8(first, Held('A')), Held(25));
        alignas(16) char name[16];
        _mm512_mask_storeu_epi8(name, 0xFFFF, _mm512_mask_add_epi8(first, upper, first, Held(32)));
        element->name_.AssignShort(name, nameLength);
    } else {
        NameInBlock(element, nameFrom, nameTo);
    }
    if (names) {
        Block* b = Block::Make(element + 1, names, total, true);
        CopyWide(b->Offsets(), offsets, sizeof(uint32_t) * (2 * size_t(names) + 1));
        CopyWide(b->Bytes(), base, total);
        b->count = names;
        element->attributes_.block_ = b;
    }
    return true;
}
#endif

void XMLReader::NameInBlock(TXMLElement* element, const char* from, const char* to)
{
    while (to > from && IsBlank(static_cast<unsigned char>(to[-1]))) --to;
    while (from < to && IsBlank(static_cast<unsigned char>(*from))) ++from;
    const size_t n = size_t(to - from);
    if (n <= 15 && limit_ - from >= 16) {
        uint64_t x[2];
        std::memcpy(x, from, 16);
        x[0] = LowerWord(x[0]);
        x[1] = LowerWord(x[1]);
        element->name_.AssignShort(reinterpret_cast<const char*>(x), n);
    } else {
        name_.clear();
        char* d = name_.Extend(n);
        for (size_t i = 0; i < n; ++i) d[i] = AsciiLower(from[i]);
        element->name_.Assign(std::string_view(d, n));
    }
}

void XMLReader::OpenElementInBlock(const char* from, const char* to, const char* bytes, const uint32_t* offsets,
                                   uint32_t count)
{
    using Block = TXMLAttributes::Block;
    const uint32_t total = offsets[2 * count];
    const size_t blockSize = count ? Block::SizeFor(count, total) : 0;
    TXMLElement* element = NewOpenElement(blockSize);
    NameInBlock(element, from, to);
    if (count) {
        Block* b = Block::Make(element + 1, count, total, true);
        CopyShort(b->Offsets(), offsets, sizeof(uint32_t) * (2 * size_t(count) + 1));
        CopyShort(b->Bytes(), bytes, total);
        b->count = count;
        element->attributes_.block_ = b;
    }
}

bool XMLReader::ReadStartTagFast()
{
#if defined(XML_WIDE_DECODING)
    if (WideDecoding() && ReadStartTagWide()) return true;
#endif
    return ReadStartTagInBlock();
}

// Reads any bytes as a stored tree; what loads must save, load again to the
// same tree and save to the same text.
#include "groundkit/xmlunit.h"
#include "groundkit/xmlunit_p.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "platform/text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

// The text cannot hold a child whose name begins with '/': written, it reads
// as an end tag. The reader makes one from a start tag like "<\n/x>".
bool Writable(const TXMLElement* root)
{
    std::vector<const TXMLElement*> todo{root};
    while (!todo.empty()) {
        const TXMLElement* e = todo.back();
        todo.pop_back();
        for (int i = 0; i < e->Count(); ++i) {
            const TXMLElement* child = e->Items(i);
            if (child->ElementNameView().starts_with('/')) return false;
            todo.push_back(child);
        }
    }
    return true;
}

// Names come back as read; values come back trimmed, as saving trims them.
void Compare(const TXMLElement* first, const TXMLElement* second)
{
    std::vector<std::pair<const TXMLElement*, const TXMLElement*>> todo{{first, second}};
    while (!todo.empty()) {
        auto [a, b] = todo.back();
        todo.pop_back();
        Check(a->ElementNameView() == b->ElementNameView());
        const TXMLAttributes& x = a->Attributes();
        const TXMLAttributes& y = b->Attributes();
        Check(x.Count() == y.Count());
        for (int i = 0; i < x.Count(); ++i) {
            Check(x.NameView(i) == y.NameView(i));
            Check(platform::Trim(x.ValueView(i)) == y.ValueView(i));
        }
        Check(a->Count() == b->Count());
        for (int i = 0; i < a->Count(); ++i) {
            Check(a->Items(i)->Parent() == a && b->Items(i)->Parent() == b);
            todo.emplace_back(a->Items(i), b->Items(i));
        }
    }
}

// Hands out one byte per read: every tag is taken the byte-wise way.
class TrickleStream : public platform::TStream {
public:
    explicit TrickleStream(std::string_view text) : text_(text) {}
    int32_t Read(void* buffer, int32_t count) override
    {
        if (count <= 0 || pos_ >= text_.size()) return 0;
        *static_cast<char*>(buffer) = text_[pos_++];
        return 1;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, uint16_t) override
    {
        pos_ = size_t(int64_t(pos_) + offset);
        return int64_t(pos_);
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// The tree in full, or what failed.
template <class Load>
std::string Describe(Load load)
{
    try {
        std::unique_ptr<TXMLElement> root = load();
        if (!root) return "nil";
        std::string out;
        for (const TXMLElement* e : root->Children(true, true)) {
            out += "<" + e->ElementName() + std::to_string(e->Count());
            for (int i = 0; i < e->Attributes().Count(); ++i)
                out += "|" + e->Attributes().GetFNames(i) + "=" + e->Attributes().GetFValues(i);
        }
        return out;
    } catch (const platform::Exception&) {
        return "failed";
    }
}

// Every way of taking a tag makes the same of the text, and so does reading
// it in chunks by several threads.
void CompareWays(std::string_view text)
{
    const std::string byteWise = Describe([&] {
        TrickleStream trickle(text);
        return LoadXMLFromStream(&trickle);
    });
    for (bool wide : {false, true}) {
        SetXMLWideReading(wide);
        Check(Describe([&] {
                  platform::TStringStream whole{std::string(text)};
                  return LoadXMLFromStream(&whole);
              }) == byteWise);
    }
    SetXMLChunkedReading(1, 3);
    Check(Describe([&] { return LoadXMLFromString(text); }) == byteWise);
    SetXMLChunkedReading(size_t(8) << 20, 0);
}

// A blank before every name changes nothing once written and read again:
// the reader takes it as the name's first byte and trims it away.
void PutBlanksBeforeNames(TXMLElement* root)
{
    for (TXMLElement* e : root->Children(true, true)) e->SetFElementName(" " + e->ElementName());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0) CompareWays(std::string_view(reinterpret_cast<const char*>(data), size));
    std::unique_ptr<TXMLElement> tree;
    try {
        tree = LoadXMLFromString(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const platform::Exception&) {
        return 0;  // EXMLError for malformed text, EConvertError for a bad reference
    }
    if (!tree) {
        Check(size == 0);
        return 0;
    }
    if (!Writable(tree.get())) return 0;
    const std::string text = SaveXMLToString(tree.get());
    std::unique_ptr<TXMLElement> again = LoadXMLFromString(text);
    Check(again != nullptr);
    Compare(tree.get(), again.get());
    Check(SaveXMLToString(again.get()) == text);
    auto copy = again->Clone(false);
    Check(SaveXMLToString(copy.get()) == text);
    PutBlanksBeforeNames(copy.get());
    std::unique_ptr<TXMLElement> unblanked = LoadXMLFromString(SaveXMLToString(copy.get()));
    Check(unblanked != nullptr);
    Compare(tree.get(), unblanked.get());
    return 0;
}

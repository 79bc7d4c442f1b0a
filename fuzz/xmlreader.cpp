// Reads any bytes as a stored tree; what loads must save, load again to the
// same tree and save to the same text.
#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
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
    return 0;
}

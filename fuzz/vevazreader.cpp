// Reads any bytes as a model file; what loads must write, read again and
// write to the same text, and the searches and file lists must run on it.
#include "callmarks/model3d/idasfparser.h"

#include "groundkit/observedexceptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

std::string Rewritten(std::string_view text)
{
    TIDASFParser parser;
    parser.LoadFromText(text);
    Check(parser.Root() != nullptr);
    return parser.SaveToText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TIDASFParser parser;
    try {
        parser.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const EObservedException&) {
        return 0;  // nested too deeply
    }
    if (!parser.Root()) return 0;

    // The first writing may still change a value's kind (a decoded text that
    // reads as a number, a double rounded to 15 digits onto -1.#INF); from
    // then on the text stays.
    const std::string first = parser.SaveToText();
    const std::string second = Rewritten(first);
    Check(Rewritten(second) == second);

    const auto files = TIDASFParser::GetAttachedFileList(parser.Root());
    Check(files != nullptr);
    std::vector<std::string> renamed;
    for (size_t i = 0; i < files->size(); ++i) renamed.push_back("f" + std::to_string(i));
    TIDASFParser::UpdateAttachedFileList(parser.Root(), *files, renamed);
    const auto again = TIDASFParser::GetAttachedFileList(parser.Root());
    Check(again->size() == files->size());
    TIDASFParser::FindElementByID(parser.Root(), "12");
    TIDASFParser::FindElementByID(parser.Root(), "abc");
    return 0;
}

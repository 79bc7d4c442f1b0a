// workbench xml: check, reformat and exchange element tree files.
#include "host/commands.h"
#include "host/userfiles.h"
#include "host/xmlexchange.h"

#include "groundkit/xmlunit.h"
#include "platform/atomicfile.h"
#include "platform/exceptions.h"
#include "platform/text.h"

#include <cstdio>
#include <memory>
#include <string_view>

namespace workbench {

namespace {

constexpr const char kXmlUsage[] =
    "usage: workbench xml check FILE | xml format IN OUT | xml export IN OUT.xml | xml import IN.xml OUT";

// Written as it is made: a large export never sits in memory whole.
void Export(const TXMLElement* root, const std::string& in, const std::string& out)
{
    const std::string name = LocalName(out);
    try {
        platform::TAtomicFile file(name);
        try {
            ExportXml(root, [&file](std::string_view piece) { file.Write(piece); });
        } catch (const EXMLError& e) {
            throw UsageError{"'" + in + "': " + e.what()};
        }
        file.Commit();
    } catch (const platform::EStreamError& e) {
        throw UsageError{CannotWrite(out, platform::ToUtf8(WriteFailureReason(name, e.Message())))};
    }
}

void Expect(const Args& args, size_t count)
{
    if (args.size() != count + 1) throw UsageError{kXmlUsage};
}

}  // namespace

int RunXml(const Args& args)
{
    if (args.empty()) throw UsageError{kXmlUsage};
    const std::string& job = args[0];
    if (job == "check") {
        Expect(args, 1);
        std::unique_ptr<TXMLElement> root = LoadUserDocument(args[1]);
        long long elements = 0, attributes = 0;
        for (const TXMLElement* e : root->Children(true, true)) {
            ++elements;
            attributes += e->Attributes().Count();
        }
        std::printf("elements: %lld, attributes: %lld\n", elements, attributes);
        std::fflush(stdout);
        // The process ends next: the last tree checked is left to the exit,
        // reachable, rather than freed element by element (a twentieth of the
        // command on a large file).
        static std::unique_ptr<TXMLElement>* lastChecked = new std::unique_ptr<TXMLElement>;
        *lastChecked = std::move(root);
        return 0;
    }
    if (job == "format") {
        Expect(args, 2);
        LocalName(args[2]);  // before anything is read
        SaveUserDocument(LoadUserDocument(args[1]).get(), args[2]);
        return 0;
    }
    if (job == "export") {
        Expect(args, 2);
        LocalName(args[2]);
        Export(LoadUserDocument(args[1]).get(), args[1], args[2]);
        return 0;
    }
    if (job == "import") {
        Expect(args, 2);
        LocalName(args[2]);
        const std::string bytes = ReadUserInput(args[1]);
        std::unique_ptr<TXMLElement> root;
        try {
            root = ImportXml(bytes);
        } catch (const platform::Exception& e) {
            throw UsageError{"'" + args[1] + "': " + e.what()};
        }
        SaveUserDocument(root.get(), args[2]);
        return 0;
    }
    throw UsageError{"xml: unknown job '" + job + "'; " + kXmlUsage};
}

}  // namespace workbench

// workbench xml: check, reformat and exchange element tree files.
#include "host/commands.h"
#include "host/xmlexchange.h"

#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/text.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <cstdio>
#include <memory>

namespace workbench {

namespace {

constexpr const char kXmlUsage[] =
    "usage: workbench xml check FILE | xml format IN OUT | xml export IN OUT.xml | xml import IN.xml OUT";

// The file name as the rest of the system holds it (Windows-1251).
std::string LocalFileName(const std::string& utf8)
{
    bool ok = true;
    std::string name = platform::FromUtf8(utf8, &ok);
    if (!ok) throw UsageError{"'" + utf8 + "': the file name has characters outside Windows-1251"};
    return name;
}

// Loads a stored tree; every failure names the file.
std::unique_ptr<TXMLElement> Load(const std::string& utf8)
{
    std::unique_ptr<TXMLElement> root;
    try {
        root = LoadXMLFromFile(LocalFileName(utf8));
    } catch (const platform::Exception& e) {
        throw UsageError{"'" + utf8 + "': " + e.what()};
    }
    if (!root) throw UsageError{"cannot open '" + utf8 + "'"};
    return root;
}

void Save(const TXMLElement* root, const std::string& utf8)
{
    if (!SaveXMLToFile(root, LocalFileName(utf8))) throw UsageError{"cannot write '" + utf8 + "'"};
}

QByteArray ReadBytes(const std::string& utf8)
{
    QFile file(QString::fromUtf8(utf8));
    if (!file.open(QIODevice::ReadOnly)) throw UsageError{"cannot open '" + utf8 + "'"};
    return file.readAll();
}

// Written beside the target and moved over it only when complete.
void WriteBytes(const std::string& utf8, const std::string& bytes)
{
    QSaveFile file(QString::fromUtf8(utf8));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
        !file.commit())
        throw UsageError{"cannot write '" + utf8 + "'"};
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
        const std::unique_ptr<TXMLElement> root = Load(args[1]);
        long long elements = 0, attributes = 0;
        for (const TXMLElement* e : root->Children(true, true)) {
            ++elements;
            attributes += e->Attributes().Count();
        }
        std::printf("elements: %lld, attributes: %lld\n", elements, attributes);
        return 0;
    }
    if (job == "format") {
        Expect(args, 2);
        Save(Load(args[1]).get(), args[2]);
        return 0;
    }
    if (job == "export") {
        Expect(args, 2);
        const std::unique_ptr<TXMLElement> root = Load(args[1]);
        std::string xml;
        try {
            xml = ExportXml(root.get());
        } catch (const platform::Exception& e) {
            throw UsageError{"'" + args[1] + "': " + e.what()};
        }
        WriteBytes(args[2], xml);
        return 0;
    }
    if (job == "import") {
        Expect(args, 2);
        const QByteArray bytes = ReadBytes(args[1]);
        std::unique_ptr<TXMLElement> root;
        try {
            root = ImportXml(std::string_view(bytes.constData(), size_t(bytes.size())));
        } catch (const platform::Exception& e) {
            throw UsageError{"'" + args[1] + "': " + e.what()};
        }
        Save(root.get(), args[2]);
        return 0;
    }
    throw UsageError{"xml: unknown job '" + job + "'; " + kXmlUsage};
}

}  // namespace workbench

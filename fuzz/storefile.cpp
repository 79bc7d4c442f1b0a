// Store files from anywhere: opened for reading, every section and document
// read a few levels down; a file that is no store must be refused with
// EStoreError and left as it was.
#include "groundkit/xmlunit.h"
#include "outside/storelink/store.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string WorkFile()
{
    static const std::string name = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-storefile-" + std::to_string(getpid()) + ".db";
    }();
    return name;
}

std::string Read(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A stored tree may loop back on itself; the walk stops a few levels down.
void Walk(TStore& store, const IPNodeRef& node, int depth)
{
    if (depth > 6) return;
    node->GetID();
    node->GetName();
    if (const auto section = AsSection(node)) SaveXMLToString(section->GetStructure());
    if (const auto document = AsDocument(node)) {
        document->GetDocFolder();
        document->GetKind();
        store.FindDocument(document->GetID());
    }
    const int count = node->GetChildCount();
    for (int i = 0; i < count && i < 64; ++i) Walk(store, node->GetChild(i), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);  // Qt SQL finds its drivers through it
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = WorkFile();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    try {
        auto store = TStore::Open(TStoreAddress::Parse(file), "/nonexistent/", TStore::TMode::ReadOnly);
        for (const IPNodeRef& section : store->Sections()) Walk(*store, section, 0);
    } catch (const EStoreError&) {
    } catch (const platform::Exception&) {  // a damaged structure text, a bad index
    }
    if (Read(file) != bytes) std::abort();
    std::remove(file.c_str());
    return 0;
}

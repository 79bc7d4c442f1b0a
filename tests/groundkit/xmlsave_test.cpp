#include "groundkit/xmlunit.h"

#include "groundkit/xmlunit_p.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "tests/platform/savechecks.h"
#include "tests/support/testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <new>
#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Allocation failure on demand: when armed with n >= 0, the n-th allocation
// from then on throws std::bad_alloc (once). Unarmed, allocation is plain.
namespace {
std::atomic<long> failAfter{-1};

void* Allocate(size_t size)
{
    if (failAfter.load() >= 0 && failAfter.fetch_sub(1) == 0) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* AllocateOrNull(size_t size) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// The text format written out plainly, one byte at a time.
std::string Reference(unsigned char b)
{
    int code = b;
    if (b >= 0xC0 && b <= 0xDF) code = b - 0xC0 + 1040;
    else if (b >= 0xE0) code = b - 0xE0 + 1072;
    else if (b == 0xA8) code = 1025;
    else if (b == 0xB8) code = 1105;
    return "&#" + std::to_string(code) + ";";
}

void Expected(const TXMLElement* e, size_t depth, std::string& out)
{
    const std::string indent(2 * depth, ' ');
    out += indent + "<" + e->ElementName();
    for (int i = 0; i < e->Attributes().Count(); ++i) {
        out += " " + e->Attributes().GetFNames(i) + "=\"";
        // Blanks (bytes up to 0x20) around a value are not written.
        const std::string value = e->Attributes().GetFValues(i);
        size_t first = 0, last = value.size();
        while (first < last && static_cast<unsigned char>(value[first]) <= 0x20) ++first;
        while (last > first && static_cast<unsigned char>(value[last - 1]) <= 0x20) --last;
        for (size_t k = first; k < last; ++k) out += Reference(static_cast<unsigned char>(value[k]));
        out += "\"";
    }
    out += ">\r\n";
    for (int i = 0; i < e->Count(); ++i) Expected(e->Items(i), depth + 1, out);
    out += indent + "</" + e->ElementName() + ">\r\n";
}

std::string Expected(const TXMLElement* root)
{
    std::string out;
    Expected(root, 0, out);
    return out;
}

std::unique_ptr<TXMLElement> Root(const std::string& name)
{
    auto root = std::make_unique<TXMLElement>();
    root->SetFElementName(name);
    return root;
}

TXMLElement* Add(TXMLElement* parent, const std::string& name)
{
    TXMLElement* e = parent->AddItem(-1);
    e->SetFElementName(name);
    return e;
}

// A catalogue-like document of at least the given size in the text format.
std::unique_ptr<TXMLElement> Catalogue(size_t bytes)
{
    auto root = Root("foot_note_schema");
    root->Attributes().SetFAttr("maxid", "1");
    size_t size = 0;
    for (int i = 0; size < bytes; ++i) {
        TXMLElement* p = Add(root.get(), "product");
        p->Attributes().SetFAttr("id", std::to_string(i));
        p->Attributes().SetFAttr("name", "\xCF\xEE\xE4\xF8\xE8\xEF\xED\xE8\xEA " + std::to_string(i % 977));
        TXMLElement* note = Add(p, "note");
        note->Attributes().SetFAttr("x", std::to_string(i * 7 % 4000));
        size += 180;
    }
    return root;
}

std::string SavedThroughStream(const TXMLElement* root)
{
    platform::TStringStream stream;
    SaveXMLToStream(root, &stream);
    return stream.DataString();
}

std::string SavedThroughFile(const TXMLElement* root)
{
    testutil::TempFolder folder;
    if (!SaveXMLToFile(root, folder.File("doc.xml"))) return "(not saved)";
    return testutil::ReadFile(folder.File("doc.xml"));
}

size_t Threads()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The threads once those that were joined have left: a joined thread may
// still be listed for a moment on a busy machine; one left running stays.
size_t ThreadsSettledAt(size_t expected)
{
    size_t n = Threads();
    for (int i = 0; i < 200 && n > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = Threads();
    }
    return n;
}

std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------

// Lines of every length end at every place of the writer's buffers: for
// each name length the end lines fall on buffer ends of other sizes.
TEST(XmlSave, TextIsExactWhereverLinesMeetTheEndOfABuffer)
{
    for (size_t length = 1; length <= 8; ++length) {
        auto root = Root("r");
        const std::string name(length, char('a' + length));
        for (size_t size = 0; size < (size_t(5) << 19); size += 2 * length + 13) Add(root.get(), name);
        const std::string expected = Expected(root.get());
        EXPECT_EQ(SaveXMLToString(root.get()), expected) << "name length " << length;
        EXPECT_EQ(SavedThroughStream(root.get()), expected) << "name length " << length;
        EXPECT_EQ(SavedThroughFile(root.get()), expected) << "name length " << length;
    }
}

TEST(XmlSave, LinesLongerThanABufferAreWrittenWhole)
{
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    std::string value;
    while (value.size() < (size_t(3) << 20)) value += all;
    struct Case {
        const char* what;
        std::string elementName, attrName, attrValue;
    };
    const Case cases[] = {
        {"long value", "v", "value", "x" + value + "x"},
        {"blanks around a long value", "v", "value", "  \t" + value.substr(0, 700000) + "\r\n "},
        {"long element name", std::string(size_t(3) << 20, 'n'), "a", "1"},
        {"long attribute name", "e", std::string(size_t(3) << 20, 'k'), "\xC0"},
    };
    for (const Case& c : cases) {
        auto root = Root("r");
        TXMLElement* leaf = Add(Add(root.get(), "d"), c.elementName);
        leaf->Attributes().SetFAttr(c.attrName, c.attrValue);
        Add(leaf, "after");
        const std::string expected = Expected(root.get());
        EXPECT_EQ(SaveXMLToString(root.get()), expected) << c.what;
        EXPECT_EQ(SavedThroughStream(root.get()), expected) << c.what;
        EXPECT_EQ(SavedThroughFile(root.get()), expected) << c.what;
    }
}

TEST(XmlSave, LargeDocumentReplacesTheFileThroughALinkAndKeepsItsMode)
{
    testutil::TempFolder folder;
    const std::string target = folder.File("catalogue.xml"), link = folder.File("link.xml");
    testutil::WriteFile(target, std::string(size_t(9) << 20, 'o'));  // larger than the new text
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("catalogue.xml", link.c_str()), 0);
    auto root = Catalogue(size_t(6) << 20);
    const size_t threads = Threads();

    ASSERT_TRUE(SaveXMLToFile(root.get(), link));
    EXPECT_EQ(ThreadsSettledAt(threads), threads);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(testutil::ReadFile(target), Expected(root.get()));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"catalogue.xml", "link.xml"}));
}

// The file system refuses the text part way (the file size limit stands in
// for a full disk): small, single-buffer and large documents.
TEST(XmlSave, WriteFailureAnywhereKeepsTheOldFile)
{
    testutil::TempFolder folder;
    const std::string path = folder.File("doc.xml");
    const std::string good = "<doc>\r\n</doc>\r\n";
    struct Case {
        size_t document, limit;
    };
    const Case cases[] = {
        {size_t(200) << 10, 0},          {size_t(200) << 10, 64 << 10},  {size_t(8) << 20, 0},
        {size_t(8) << 20, size_t(1) << 20}, {size_t(8) << 20, size_t(5) << 20}, {size_t(8) << 20, (size_t(8) << 20) - 1},
    };
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        testutil::WriteFile(path, good);
        auto root = Catalogue(c.document);
        const size_t threads = Threads();
        rlimit small = saved;
        small.rlim_cur = c.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool savedOk = SaveXMLToFile(root.get(), path);
        ::setrlimit(RLIMIT_FSIZE, &saved);

        const std::string what = std::to_string(c.document) + " bytes, limit " + std::to_string(c.limit);
        EXPECT_FALSE(savedOk) << what;
        EXPECT_EQ(testutil::ReadFile(path), good) << what;
        EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string>{"doc.xml"}) << what;
        EXPECT_EQ(ThreadsSettledAt(threads), threads) << what;
    }
    std::signal(SIGXFSZ, oldHandler);

    // The same documents go through once the limit is lifted.
    auto root = Catalogue(size_t(8) << 20);
    ASSERT_TRUE(SaveXMLToFile(root.get(), path));
    EXPECT_EQ(testutil::ReadFile(path), Expected(root.get()));
}

// Memory runs out at each allocation of a large save in turn, also while the
// second thread is writing: the error reaches the caller, no thread is left
// running and the old file stays as it was.
TEST(XmlSave, RunningOutOfMemoryKeepsTheOldFile)
{
    testutil::TempFolder folder;
    const std::string path = folder.File("doc.xml");
    const std::string good = "<doc>\r\n</doc>\r\n";
    testutil::WriteFile(path, good);
    auto root = Catalogue(size_t(5) << 20);
    // Deep enough for the walk to need more room while the text is written.
    TXMLElement* e = root.get();
    for (int d = 0; d < 3000; ++d) e = Add(e, "d");
    const size_t threads = Threads();
    int failures = 0;
    for (long n = 0;; ++n) {
        bool savedOk = false, threw = false;
        failAfter = n;
        try {
            savedOk = SaveXMLToFile(root.get(), path);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool failedHere = failAfter.exchange(-1) < 0;
        ASSERT_LT(n, 10000) << "the save never got through";
        if (!failedHere) {
            EXPECT_TRUE(savedOk);
            EXPECT_EQ(testutil::ReadFile(path), Expected(root.get()));
            break;
        }
        ++failures;
        EXPECT_FALSE(savedOk) << "allocation " << n;
        EXPECT_TRUE(threw) << "allocation " << n;
        EXPECT_EQ(testutil::ReadFile(path), good) << "allocation " << n;
        EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string>{"doc.xml"}) << "allocation " << n;
        EXPECT_EQ(ThreadsSettledAt(threads), threads) << "allocation " << n;
    }
    EXPECT_GT(failures, 3);
}

TEST(XmlSave, SaveRespectsTheFile)
{
    auto root = Catalogue(size_t(2) << 20);  // written by the second thread
    auto save = [&](const std::string& f) -> std::string {
        std::string reason = "(no reason given)";
        return SaveXMLToFile(root.get(), f, &reason) ? "" : reason;
    };
    savechecks::ExpectSavesRespectTheFile({"SaveXMLToFile", "old", Expected(root.get()), save});
}

using savechecks::CountingStream;

template <class Save>
std::string ErrorOfSave(Save save)
{
    try {
        save();
    } catch (const EXMLError& e) {
        return e.Message();
    }
    return "(saved)";
}

// Each writer refuses, with nothing written, a document whose text would
// take `limit` bytes or more. Returns what the file save said.
std::string ExpectRefused(const TXMLElement* root, const std::string& message, const std::string& what)
{
    EXPECT_EQ(ErrorOfSave([&] { SaveXMLToString(root); }), message) << what;
    CountingStream stream;
    EXPECT_EQ(ErrorOfSave([&] { SaveXMLToStream(root, &stream); }), message) << what;
    EXPECT_EQ(stream.written, 0) << what;
    testutil::TempFolder folder;
    const std::string path = folder.File("doc.xml");
    testutil::WriteFile(path, "old");
    std::string reason;
    EXPECT_FALSE(SaveXMLToFile(root, path, &reason)) << what;
    EXPECT_EQ(testutil::ReadFile(path), "old") << what;
    EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string>{"doc.xml"}) << what;
    return reason;
}

// The writers measure the text before they write it, exactly: the limit is
// set just at and just above the size of documents with every kind of line.
TEST(XmlSave, TextOfTheReadersLimitIsRefusedBeforeAnythingIsWritten)
{
    auto built = Root("doc");
    built->Attributes().SetFAttr("maxid", "12");
    TXMLElement* sheet = Add(built.get(), "sheet");
    sheet->Attributes().SetFAttr("name", " \xCB\xE8\xF1\xF2 \xA8\xB8\xB9 1\t\r\n");  // blanks around it are not written
    sheet->Attributes().SetFAttr("empty", "   ");
    for (int b = 0; b < 256; ++b) sheet->Attributes().SetFAttr("v" + std::to_string(b), std::string(3, char(b)));
    TXMLElement* unnamed = Add(Add(sheet, "deeper"), "");
    unnamed->Attributes().SetFAttr("a", "1");  // an empty name before attributes takes a blank
    Add(unnamed, "");
    Add(built.get(), std::string(300, 'n'))->Attributes().SetFAttr(std::string(40, 'k'), std::string(5000, '\xE0'));
    auto loaded = LoadXMLFromString(SaveXMLToString(built.get()));  // attribute lists as the reader lays them
    // Wide enough to be measured by several threads.
    auto wide = Root("wide");
    for (int i = 0; i < 30000; ++i) Add(Add(wide.get(), "p"), "q")->Attributes().SetFAttr("i", std::to_string(i));

    for (const TXMLElement* root : {built.get(), loaded.get(), wide.get()}) {
        const std::string what = root == built.get() ? "built" : root == loaded.get() ? "loaded" : "wide";
        SetXMLSaveLimit(0);
        const std::string text = SaveXMLToString(root);
        SetXMLSaveLimit(text.size());
        const std::string message = "The document is too large for saving: its text would take " +
                                    std::to_string(text.size()) + " bytes (" + std::to_string(text.size()) +
                                    " bytes or more).";
        EXPECT_EQ(ExpectRefused(root, message, what), message);

        SetXMLSaveLimit(text.size() + 1);
        EXPECT_TRUE(SaveXMLToString(root) == text) << what;
        EXPECT_TRUE(SavedThroughStream(root) == text) << what;
        EXPECT_TRUE(SavedThroughFile(root) == text) << what;
        SetXMLSaveLimit(0);
    }
}

// Nested a million levels deep, a document of a few megabytes in memory
// would be 2 TB of indentation: refused at once.
TEST(XmlSave, DeepDocumentIsRefusedBeforeAnythingIsWritten)
{
    const uint64_t depth = 1000000;
    auto root = Root("e");
    TXMLElement* e = root.get();
    for (uint64_t d = 1; d < depth; ++d) e = Add(e, "e");
    // Two lines per element: 2d spaces each, "<e>" and "</e>", CR LF each.
    const uint64_t size = 2 * depth * (depth - 1) + depth * (3 + 4 + 4);
    const std::string message = "The document is too large for saving: its text would take " + std::to_string(size) +
                                " bytes (2 GiB or more).";
    EXPECT_EQ(ExpectRefused(root.get(), message, "deep"), message);
}

}  // namespace

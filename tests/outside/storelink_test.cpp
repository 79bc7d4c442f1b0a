// The document store on a real SQLite file: what is written comes back in
// its order with its names, folders and structure; stores it cannot read
// are refused with a clear error and left as they were.
#include "outside/storelink/store.h"

#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/testutil.h"
#include "tests/support/throwawaypostgres.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testutil::ThrowawayPostgres;

const std::string kBolt = platform::FromUtf8("Болт М6");
const std::string kNuts = platform::FromUtf8("Гайки");


enum class Backend { SQLite, PostgreSQL };
void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::SQLite ? "SQLite" : "PostgreSQL"); }

// The same tests on a SQLite file and on a database of a throwaway server.
class StoreTest : public testing::TestWithParam<Backend> {
protected:
    // The server starts with the first test that needs it.
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (GetParam() == Backend::SQLite) {
            address_ = folder_.File("store.db");
            return;
        }
        if (!server_) server_ = new ThrowawayPostgres;
        ASSERT_TRUE(server_->Started()) << server_->Error();
        address_ = server_->NewDatabase();
        ASSERT_FALSE(address_.empty()) << "createdb failed";
    }

    TStoreAddress Address() const { return TStoreAddress::Parse(address_); }
    std::string FilesRoot() const { return GetParam() == Backend::SQLite ? std::string() : folder_.File("files"); }
    std::shared_ptr<TStore> Open(TStore::TMode mode = TStore::TMode::ReadOnly) const
    {
        return TStore::Open(Address(), FilesRoot(), mode);
    }

    // A section with a sub-section and two documents, and its structure.
    std::string Fill()
    {
        auto store = TStore::Create(Address(), FilesRoot());
        TStoreTransaction transaction(*store);
        const std::string top = store->AddSection({}, kNuts, false).id;
        const std::string data = store->AddSection(top, "#CatalogueData", true).id;
        store->AddDocument(data, "a.emf", 2, "shared/");
        const std::string bolt = store->AddDocument(top, kBolt, 1).id;
        const std::string washer = store->AddDocument(top, "washer", 1).id;
        auto structure = LoadXMLFromString("<tree>\n  <item idref=\"" + bolt + "\">\n    <item idref=\"" + washer +
                                           "\">\n    </item>\n  </item>\n</tree>\n");
        store->SetStructure(top, *structure);
        transaction.Commit();
        return top;
    }

    // Statements run past the store, as another program would.
    void Tamper(const QStringList& statements) const
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(GetParam() == Backend::SQLite ? "QSQLITE" : "QPSQL", "tamper");
            const TStoreAddress address = Address();
            if (GetParam() == Backend::SQLite) {
                db.setDatabaseName(QString::fromStdString(address.file));
            } else {
                db.setHostName(QString::fromStdString(address.host));
                db.setPort(address.port);
                db.setUserName(QString::fromStdString(address.user));
                db.setDatabaseName(QString::fromStdString(address.name));
            }
            ASSERT_TRUE(db.open());
            for (const QString& sql : statements) ASSERT_TRUE(QSqlQuery(db).exec(sql)) << sql.toStdString();
            db.close();
        }
        QSqlDatabase::removeDatabase("tamper");
    }

    static ThrowawayPostgres* server_;
    testutil::TempFolder folder_;
    std::string address_;
};

ThrowawayPostgres* StoreTest::server_ = nullptr;

TEST_P(StoreTest, WhatIsWrittenComesBackInOrder)
{
    const std::string top = Fill();
    auto store = Open();
    ASSERT_EQ(store->Sections().size(), 1u);
    const auto section = AsSection(store->Sections()[0]);
    ASSERT_TRUE(section);
    EXPECT_EQ(section->GetID(), top);
    EXPECT_EQ(section->GetName(), kNuts);
    ASSERT_EQ(section->GetChildCount(), 3);

    const IPNodeRef data = section->GetChild(0);
    EXPECT_TRUE(IIs(data, IID_IPSection));
    EXPECT_FALSE(IIs(data, IID_IPDocument));
    EXPECT_EQ(data->GetName(), "#CatalogueData");
    EXPECT_EQ(store->FolderOf(data->GetID()), store->FilesRoot() + data->GetID() + "/");
    EXPECT_EQ(store->FilesRoot(), GetParam() == Backend::SQLite ? address_ + ".files/" : FilesRoot() + "/");
    const auto picture = AsDocument(data->GetChild(0));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetKind(), 2);
    EXPECT_EQ(picture->GetDocFolder(), store->FilesRoot() + "shared/");

    const auto bolt = AsDocument(section->GetChild(1));
    ASSERT_TRUE(bolt);
    EXPECT_FALSE(IIs(bolt, IID_IPSection));
    EXPECT_EQ(bolt->GetName(), kBolt);
    EXPECT_EQ(bolt->GetKind(), 1);
    EXPECT_EQ(bolt->GetDocFolder(), store->FilesRoot() + bolt->GetID() + "/");
    EXPECT_EQ(bolt->GetChildCount(), 0);
    EXPECT_EQ(section->GetChild(2)->GetName(), "washer");
    EXPECT_THROW(section->GetChild(3), platform::EListError);
    EXPECT_THROW(section->GetChild(-1), platform::EListError);

    TXMLElement* structure = section->GetStructure();
    ASSERT_TRUE(structure);
    EXPECT_EQ(structure->ElementName(), "tree");
    ASSERT_EQ(structure->Count(), 1);
    EXPECT_EQ(structure->Items(0)->Attributes().GetFAttr("idref"), bolt->GetID());
    EXPECT_EQ(structure->Items(0)->Items(0)->Attributes().GetFAttr("idref"), section->GetChild(2)->GetID());
    // A section given no structure has an empty one.
    EXPECT_EQ(AsSection(data)->GetStructure()->ElementName(), "structure");
    EXPECT_EQ(AsSection(data)->GetStructure()->Count(), 0);
}

TEST_P(StoreTest, FindDocumentFindsDocumentsOnly)
{
    const std::string top = Fill();
    auto store = Open();
    const IPNodeRef bolt = AsSection(store->FindNode(top))->GetChild(1);
    const IPNodeRef found = store->FindDocument(bolt->GetID());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->GetName(), kBolt);
    for (const std::string& id : {top, std::string("999"), std::string("x"), std::string(""), std::string("01"),
                                  std::string("-1"), bolt->GetID() + " "})
        EXPECT_FALSE(store->FindDocument(id)) << id;
    EXPECT_FALSE(IIs(nullptr, IID_IPDocument));
}

TEST_P(StoreTest, UncommittedWritesLeaveNothing)
{
    Fill();
    {
        auto store = Open(TStore::TMode::ReadWrite);
        TStoreTransaction transaction(*store);
        store->AddSection({}, "lost", false);
    }
    EXPECT_EQ(Open()->Sections().size(), 1u);
}

TEST_P(StoreTest, StoreIsMadeOnce)
{
    Fill();
    EXPECT_THROW(TStore::Create(Address(), FilesRoot()), EStoreError);
    EXPECT_EQ(Open()->Sections().size(), 1u);
}

// What another version or a damaged copy would leave; each refused, the
// store's content kept.
TEST_P(StoreTest, RefusesWhatItCannotRead)
{
    Fill();
    const std::pair<QStringList, const char*> cases[] = {
        {{"UPDATE wb_meta SET value = '2' WHERE key = 'version'"},
         "another version of this program (store format 2; this program reads format 1)"},
        {{"UPDATE wb_meta SET value = 'other' WHERE key = 'format'"}, "not a document store"},
        {{"ALTER TABLE wb_nodes RENAME TO wb_nodes_old"}, "lacks its table wb_nodes"},
        {{"ALTER TABLE wb_meta RENAME TO wb_meta_old"}, "no table wb_meta"},
    };
    const QStringList undo[] = {{"UPDATE wb_meta SET value = '1' WHERE key = 'version'"},
                                {"UPDATE wb_meta SET value = 'workbench-document-store' WHERE key = 'format'"},
                                {"ALTER TABLE wb_nodes_old RENAME TO wb_nodes"},
                                {"ALTER TABLE wb_meta_old RENAME TO wb_meta"}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        Tamper(cases[i].first);
        for (const auto mode : {TStore::TMode::ReadOnly, TStore::TMode::ReadWrite}) {
            try {
                Open(mode);
                ADD_FAILURE() << cases[i].second << ": opened";
            } catch (const EStoreError& e) {
                EXPECT_NE(std::string(e.what()).find(cases[i].second), std::string::npos) << e.what();
            }
        }
        Tamper(undo[i]);
        EXPECT_EQ(Open()->Sections().size(), 1u) << cases[i].second;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::SQLite ? "SQLite" : "PostgreSQL";
                         });

// A store file that is not one this program made, or is no database at all.
class StoreFile : public testing::Test {
protected:
    std::string Db() const { return folder_.File("store.db"); }
    std::shared_ptr<TStore> Open(TStore::TMode mode) const
    {
        return TStore::Open(TStoreAddress::Parse(Db()), {}, mode);
    }
    void MakeSqlite(const QStringList& statements) const
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "handmade");
            db.setDatabaseName(QString::fromStdString(Db()));
            ASSERT_TRUE(db.open());
            for (const QString& sql : statements) ASSERT_TRUE(QSqlQuery(db).exec(sql)) << sql.toStdString();
            db.close();
        }
        QSqlDatabase::removeDatabase("handmade");
    }
    testutil::TempFolder folder_;
};

TEST_F(StoreFile, NewStoreIsMadeOnlyWhereNothingIs)
{
    testutil::WriteFile(Db(), "mine");
    EXPECT_THROW(TStore::Create(TStoreAddress::Parse(Db()), {}), EStoreError);
    EXPECT_EQ(testutil::ReadFile(Db()), "mine");

    // Nor beside the files of a store that was taken away.
    const std::string other = folder_.File("other.db");
    std::filesystem::create_directories(other + ".files/7");
    EXPECT_THROW(TStore::Create(TStoreAddress::Parse(other), {}), EStoreError);
    EXPECT_FALSE(platform::FileExists(other));
    std::filesystem::remove(other + ".files/7");
    EXPECT_NO_THROW(TStore::Create(TStoreAddress::Parse(other), {})) << "an empty folder is fine";
}

TEST_F(StoreFile, MissingStoreIsNotMade)
{
    EXPECT_THROW(Open(TStore::TMode::ReadWrite), EStoreError);
    EXPECT_FALSE(platform::FileExists(Db()));
}

struct Refusal {
    const char* what;
    QStringList statements;  // empty: the file holds the bytes below
    const char* bytes;
    const char* mention;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.what; }

class StoreFileRefusal : public StoreFile, public testing::WithParamInterface<Refusal> {};

TEST_P(StoreFileRefusal, LeavesTheFileAsItWas)
{
    const Refusal& refusal = GetParam();
    if (refusal.statements.isEmpty()) testutil::WriteFile(Db(), refusal.bytes);
    else MakeSqlite(refusal.statements);
    const std::string before = testutil::ReadFile(Db());
    for (const auto mode : {TStore::TMode::ReadOnly, TStore::TMode::ReadWrite}) {
        try {
            Open(mode);
            ADD_FAILURE() << refusal.what << " was opened";
        } catch (const EStoreError& e) {
            EXPECT_NE(std::string(e.what()).find(refusal.mention), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(testutil::ReadFile(Db()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoreFileRefusal,
    testing::Values(
        Refusal{"garbage", {}, "this is not a database, only some bytes of text that go on for a while.....", "damaged"},
        Refusal{"an empty file", {}, "", "no table wb_meta"},
        Refusal{"another program's database", {"CREATE TABLE people (name TEXT)"}, "", "no table wb_meta"}));

TEST(StoreAddress, ReadsBothKinds)
{
    const TStoreAddress file = TStoreAddress::Parse("some/where.db");
    EXPECT_EQ(file.kind, TStoreAddress::TKind::SQLite);
    EXPECT_EQ(file.DefaultFilesRoot(), "some/where.db.files/");
    const TStoreAddress server = TStoreAddress::Parse("postgresql://anna:secret@127.0.0.1:5433/shelf");
    EXPECT_EQ(server.kind, TStoreAddress::TKind::PostgreSQL);
    EXPECT_EQ(server.host, "127.0.0.1");
    EXPECT_EQ(server.port, 5433);
    EXPECT_EQ(server.user, "anna");
    EXPECT_EQ(server.password, "secret");
    EXPECT_EQ(server.name, "shelf");
    EXPECT_EQ(server.Display(), "postgresql://anna@127.0.0.1:5433/shelf");
    EXPECT_EQ(TStoreAddress::Parse("postgres://h/n").port, 5432);
    for (const char* bad : {"postgresql://host", "postgresql:///name", "postgresql://h/a/b", ""})
        EXPECT_THROW(TStoreAddress::Parse(bad), EStoreError) << bad;
    // A server needs the folder of its files.
    EXPECT_THROW(TStore::Open(server, {}, TStore::TMode::ReadOnly), EStoreError);
}

}  // namespace

// The document store on a real SQLite file: what is written comes back in
// its order with its names, folders and structure; stores it cannot read
// are refused with a clear error and left as they were.
#include "outside/storelink/store.h"

#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/testutil.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

const std::string kBolt = platform::FromUtf8("Болт М6");
const std::string kNuts = platform::FromUtf8("Гайки");

class StoreTest : public testing::Test {
protected:
    std::string Db() const { return folder_.File("store.db"); }
    TStoreAddress Address() const { return TStoreAddress::Parse(Db()); }
    std::shared_ptr<TStore> Open(TStore::TMode mode = TStore::TMode::ReadOnly) const
    {
        return TStore::Open(Address(), {}, mode);
    }

    // A section with a sub-section and two documents, and its structure.
    std::string Fill()
    {
        auto store = TStore::Create(Address(), {});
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

    // A SQLite file made by hand, to stand for a store this program did not make.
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

TEST_F(StoreTest, WhatIsWrittenComesBackInOrder)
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
    EXPECT_EQ(store->FilesRoot(), Db() + ".files/");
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

TEST_F(StoreTest, FindDocumentFindsDocumentsOnly)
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

TEST_F(StoreTest, UncommittedWritesLeaveNothing)
{
    Fill();
    {
        auto store = Open(TStore::TMode::ReadWrite);
        TStoreTransaction transaction(*store);
        store->AddSection({}, "lost", false);
    }
    EXPECT_EQ(Open()->Sections().size(), 1u);
}

TEST_F(StoreTest, NewStoreIsMadeOnlyWhereNothingIs)
{
    testutil::WriteFile(Db(), "mine");
    EXPECT_THROW(TStore::Create(Address(), {}), EStoreError);
    EXPECT_EQ(testutil::ReadFile(Db()), "mine");
}

struct Refusal {
    const char* what;
    QStringList statements;  // empty: the file holds the bytes below
    const char* bytes;
    const char* mention;
};

class StoreRefusal : public StoreTest, public testing::WithParamInterface<Refusal> {};

TEST_P(StoreRefusal, LeavesTheFileAsItWas)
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

const QString kMeta = "CREATE TABLE wb_meta (key VARCHAR(64) PRIMARY KEY, value TEXT NOT NULL)";
const QString kNodes = "CREATE TABLE wb_nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, position INTEGER, section "
                       "INTEGER, kind INTEGER, name TEXT, folder TEXT, structure TEXT)";

INSTANTIATE_TEST_SUITE_P(
    Stores, StoreRefusal,
    testing::Values(
        Refusal{"garbage", {}, "this is not a database, only some bytes of text that go on for a while.....", "damaged"},
        Refusal{"an empty file", {}, "", "no table wb_meta"},
        Refusal{"another program's database", {"CREATE TABLE people (name TEXT)"}, "", "no table wb_meta"},
        Refusal{"a newer store",
                {kMeta, kNodes, "INSERT INTO wb_meta VALUES ('format', 'workbench-document-store'), ('version', '2')"},
                "",
                "another version of this program (store format 2; this program reads format 1)"},
        Refusal{"a store without its nodes",
                {kMeta, "INSERT INTO wb_meta VALUES ('format', 'workbench-document-store'), ('version', '1')"},
                "",
                "lacks its table wb_nodes"},
        Refusal{"a foreign wb_meta", {kMeta, kNodes, "INSERT INTO wb_meta VALUES ('format', 'other')"}, "",
                "not a document store"}));

TEST_F(StoreTest, MissingStoreIsNotMade)
{
    EXPECT_THROW(Open(TStore::TMode::ReadWrite), EStoreError);
    EXPECT_FALSE(platform::FileExists(Db()));
}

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

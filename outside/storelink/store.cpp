/*
 * Keeps a tree of sections and documents in a SQL database and hands it out as node objects.
 * Create and Open both build a TStore and connect it; Create then makes the tables, while Open
 * checks the ones it finds. Statements go mostly through Run, which turns a failure into
 * EStoreError; rows pass through ReadRow and MakeNode, which picks the node class. Nodes share
 * ownership of the store, so the connection lives as long as the last of them. Writers are meant
 * to be wrapped in a TStoreTransaction, which rolls back unless Commit was reached.
 */
#include "outside/storelink/store.h"

#include "groundkit/xmlunit.h"
#include "platform/exceptions.h"
#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <atomic>
#include <filesystem>
#include <system_error>

namespace {

const char* const kFormatName = "workbench-document-store";
const char* const kMetaTable = "wb_meta";
const char* const kNodesTable = "wb_nodes";

QString Q(const std::string& cp1251) { return platform::ToQString(cp1251); }
std::string S(const QVariant& value) { return platform::FromQString(value.toString()); }

// Identifiers are decimal numbers; any other text names nothing.
bool ParseId(const std::string& text, qlonglong& id)
{
    bool ok = false;
    id = QString::fromLatin1(text.data(), qsizetype(text.size())).toLongLong(&ok);
    // Printing the number back and comparing leaves one spelling for each identifier: "007" parses
    // to 7, prints as "7" and is refused, as are "+7" and " 7". Zero and negative numbers are
    // refused too.
    return ok && id > 0 && std::to_string(id) == text;
}

// A null that still carries the integer type, bound as parent_id for a node at the top.
QVariant NullId() { return QVariant(QMetaType::fromType<qlonglong>()); }

// What one row of the nodes table says about a node.
struct TRow {
    qlonglong id = 0;
    bool section = false;
    uint8_t kind = 0;
    std::string name, folder;
};
// The order must match the column indexes 0 to 4 in ReadRow; each query whose rows go to ReadRow
// selects exactly these columns.
const QString kRowColumns = "id, section, kind, name, folder";

TRow ReadRow(const QSqlQuery& query)
{
    TRow row;
    row.id = query.value(0).toLongLong();
    row.section = query.value(1).toInt() != 0;
    row.kind = uint8_t(query.value(2).toInt());
    row.name = S(query.value(3));
    row.folder = S(query.value(4));
    return row;
}

// A leaf built from one row. It answers from that copy, so later changes to the table do not show
// in an existing object.
class TStoreDocument final : public IPDocument {
public:
    TStoreDocument(std::shared_ptr<TStore> store, TRow row) : store_(std::move(store)), row_(std::move(row)) {}
    bool Supports(const TGUID& iid) const override { return iid == IID_IPDocument; }
    int GetChildCount() override { return 0; }
    IPNodeRef GetChild(int index) override { throw platform::EListError::IndexOutOfBounds(index); }
    std::string GetID() override { return std::to_string(row_.id); }
    std::string GetName() override { return row_.name; }
    std::string GetDocFolder() override
    {
        // The row holds a path relative to the files' root. An empty one means no folder and stays
        // empty, so that the root itself is not returned as the document's folder.
        return row_.folder.empty() ? std::string() : store_->FilesRoot() + row_.folder;
    }
    uint8_t GetKind() override { return row_.kind; }

private:
    std::shared_ptr<TStore> store_;
    TRow row_;
};

IPNodeRef MakeNode(const std::shared_ptr<TStore>& store, TRow row);

// A section built from one row, which fetches its children and its structure separately, each at
// the first request, and keeps both for its own lifetime. A new object from FindNode or Sections
// starts with nothing loaded.
class TStoreSection final : public IPSection {
public:
    TStoreSection(std::shared_ptr<TStore> store, TRow row) : store_(std::move(store)), row_(std::move(row)) {}
    bool Supports(const TGUID& iid) const override { return iid == IID_IPSection; }
    int GetChildCount() override { return int(Children().size()); }
    IPNodeRef GetChild(int index) override
    {
        const auto& children = Children();
        if (index < 0 || index >= int(children.size())) throw platform::EListError::IndexOutOfBounds(index);
        return children[size_t(index)];
    }
    std::string GetID() override { return std::to_string(row_.id); }
    std::string GetName() override { return row_.name; }
    // The section keeps ownership of the tree, so the pointer is valid only while the section
    // lives. Changes made through it stay in memory until SetStructure writes them.
    TXMLElement* GetStructure() override
    {
        if (!structure_) structure_ = LoadStructure();
        return structure_.get();
    }

private:
    // Read once, on first use: a section's children do not change while it is shown.
    const std::vector<IPNodeRef>& Children()
    {
        // A flag rather than a test for an empty vector, so that a section without children is not
        // queried again at each call. It is set after the loop, so a failed query is tried again
        // next time.
        if (!loaded_) {
            QSqlQuery query = store_->Run("SELECT " + kRowColumns + " FROM wb_nodes WHERE parent_id = ? ORDER BY position, id",
                                          {QVariant(row_.id)});
            while (query.next()) children_.push_back(MakeNode(store_, ReadRow(query)));
            loaded_ = true;
        }
        return children_;
    }

    std::unique_ptr<TXMLElement> LoadStructure()
    {
        QSqlQuery query = store_->Run("SELECT structure FROM wb_nodes WHERE id = ?", {QVariant(row_.id)});
        // The column's text goes through UTF-8 into the program's own encoding, the reverse of
        // what SetStructure does. A row that is gone counts as empty text.
        const std::string text = query.next() ? platform::FromUtf8(query.value(0).toString().toStdString()) : "";
        std::unique_ptr<TXMLElement> tree;
        try {
            tree = LoadXMLFromString(text);
        } catch (const platform::Exception& e) {
            throw EStoreError("The structure of section " + GetID() + " in " + store_->Address().Display() +
                              " is damaged: " + e.Message());
        }
        // When the parser returns no tree, an empty root element takes its place, so GetStructure
        // does not return null to its callers.
        if (!tree) {
            tree = std::make_unique<TXMLElement>();
            tree->SetFElementName("structure");
        }
        return tree;
    }

    std::shared_ptr<TStore> store_;
    TRow row_;
    bool loaded_ = false;
    std::vector<IPNodeRef> children_;
    std::unique_ptr<TXMLElement> structure_;
};

// Defined after both classes, as it needs them complete, but declared before TStoreSection, whose
// Children calls it for each row.
IPNodeRef MakeNode(const std::shared_ptr<TStore>& store, TRow row)
{
    if (row.section) return std::make_shared<TStoreSection>(store, std::move(row));
    return std::make_shared<TStoreDocument>(store, std::move(row));
}

QString NewConnectionName()
{
    // Qt registers connections by name for the whole process, and adding a name twice replaces the
    // first connection. The atomic counter gives each TStore its own: "storelink-1", "storelink-2"
    // and so on.
    static std::atomic<int> counter{0};
    return QString("storelink-%1").arg(++counter);
}

}  // namespace

TStore::TStore(const TStoreAddress& address, std::string filesRoot)
    : address_(address),
      filesRoot_(platform::IncludeTrailingPathDelimiter(filesRoot.empty() ? address.DefaultFilesRoot() : filesRoot)),
      connection_(NewConnectionName())
{
    // A bare "/" that the caller did not ask for means that no usable default folder was found. An
    // explicit "/" is accepted, which is why the parameter is tested as well as the member.
    if (filesRoot_ == "/" && filesRoot.empty())
        throw EStoreError("A store on a PostgreSQL server needs the folder of its files (--files DIR).");
}

TStore::~TStore()
{
    if (db_.isValid()) db_.close();
    // The handle must be dropped before removeDatabase, since Qt warns and breaks queries when a
    // connection is removed while a QSqlDatabase still refers to it.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

void TStore::Fail(const std::string& what, const QString& detail)
{
    std::string message = what;
    if (!detail.trimmed().isEmpty()) message += ": " + platform::FromQString(detail.trimmed());
    throw EStoreError(message);
}

void TStore::Connect(TMode mode)
{
    // Must run once before any other statement. The driver is tested first so that the user gets
    // the name of the package to install instead of a general open error.
    const bool sqlite = address_.kind == TStoreAddress::TKind::SQLite;
    const char* driver = sqlite ? "QSQLITE" : "QPSQL";
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw EStoreError(std::string("Qt's ") + (sqlite ? "SQLite" : "PostgreSQL") + " driver is not installed (" +
                          (sqlite ? "libqt6sql6-sqlite" : "libqt6sql6-psql") + ").");
    db_ = QSqlDatabase::addDatabase(driver, connection_);
    if (sqlite) {
        db_.setDatabaseName(Q(address_.file));
        // Waits up to 5000 milliseconds for another process's lock before failing. The PostgreSQL
        // timeout further down is in seconds.
        QString options = "QSQLITE_BUSY_TIMEOUT=5000";
        if (mode == TMode::ReadOnly) options += ";QSQLITE_OPEN_READONLY";
        db_.setConnectOptions(options);
    } else {
        db_.setHostName(Q(address_.host));
        db_.setPort(address_.port);
        db_.setDatabaseName(Q(address_.name));
        if (!address_.user.empty()) db_.setUserName(Q(address_.user));
        if (!address_.password.empty()) db_.setPassword(Q(address_.password));
        db_.setConnectOptions("connect_timeout=10");
    }
    if (!db_.open()) Fail("Cannot open the store " + address_.Display(), db_.lastError().text());
    if (sqlite) Run("PRAGMA foreign_keys = ON");
}

// Values are bound by position to the question marks, so their order must follow the statement's.
// The returned query stands before its first row: callers must call next() before reading, and
// forward-only mode allows no stepping back.
QSqlQuery TStore::Run(const QString& sql, const QVariantList& values)
{
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    // Statements without values run as they are: PostgreSQL prepares no tables' creation.
    bool ok = values.isEmpty() ? query.exec(sql) : query.prepare(sql);
    if (ok && !values.isEmpty()) {
        for (const QVariant& value : values) query.addBindValue(value);
        ok = query.exec();
    }
    if (!ok) Fail("The store " + address_.Display() + " cannot be read or written", query.lastError().text());
    return query;
}

QStringList TStore::Tables()
{
    // An explicit query, so that a file that is no database says so.
    const QString sql = address_.kind == TStoreAddress::TKind::SQLite
                            ? "SELECT name FROM sqlite_master WHERE type = 'table'"
                            : "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()";
    QSqlQuery query(db_);
    query.setForwardOnly(true);
    if (!query.exec(sql)) Fail("The store " + address_.Display() + " is damaged or no database", query.lastError().text());
    QStringList tables;
    while (query.next()) tables << query.value(0).toString().toLower();
    return tables;
}

void TStore::Check()
{
    const QStringList tables = Tables();
    const std::string shown = address_.Display();
    // The tests go from the general to the particular, so that the message fits the cause: no meta
    // table, a foreign format name, another version, then a missing nodes table. Reading wb_meta
    // before this test would give a plain SQL error instead.
    if (!tables.contains(kMetaTable))
        throw EStoreError(shown + " is not a document store of this program (it has no table " + kMetaTable + ").");
    QSqlQuery query = Run("SELECT key, value FROM wb_meta");
    std::string format, version;
    while (query.next()) {
        if (query.value(0).toString() == "format") format = S(query.value(1));
        if (query.value(0).toString() == "version") version = S(query.value(1));
    }
    if (format != kFormatName) throw EStoreError(shown + " is not a document store of this program.");
    if (version != std::to_string(FormatVersion))
        throw EStoreError("The store " + shown + " was made by another version of this program (store format " +
                          version + "; this program reads format " + std::to_string(FormatVersion) + ").");
    if (!tables.contains(kNodesTable)) throw EStoreError("The store " + shown + " lacks its table " + kNodesTable + ".");
}

void TStore::MakeTables()
{
    const bool sqlite = address_.kind == TStoreAddress::TKind::SQLite;
    Run("CREATE TABLE wb_meta (key VARCHAR(64) PRIMARY KEY, value TEXT NOT NULL)");
    // Both variants let the database assign the identifier, and parent_id is null for nodes at the
    // top. The text columns refuse null, so an empty string stands for "no folder" and "no
    // structure yet".
    Run(QString("CREATE TABLE wb_nodes (") +
        (sqlite ? "id INTEGER PRIMARY KEY, parent_id INTEGER" : "id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, parent_id BIGINT") +
        " REFERENCES wb_nodes (id), position INTEGER NOT NULL, section INTEGER NOT NULL, kind INTEGER NOT NULL,"
        " name TEXT NOT NULL, folder TEXT NOT NULL, structure TEXT NOT NULL)");
    Run("CREATE INDEX wb_nodes_parent ON wb_nodes (parent_id, position)");
    Run("INSERT INTO wb_meta (key, value) VALUES ('format', ?), ('version', ?)",
        {QString(kFormatName), QString::number(FormatVersion)});
}

std::shared_ptr<TStore> TStore::Create(const TStoreAddress& address, const std::string& filesRoot)
{
    std::shared_ptr<TStore> store(new TStore(address, filesRoot));
    const bool sqlite = address.kind == TStoreAddress::TKind::SQLite;
    if (sqlite && (platform::FileExists(address.file) || platform::DirectoryExists(address.file)))
        throw EStoreError(address.file + " already exists; a new store is made only where nothing is.");
    // Folders left in it would stand in the way of the new store's own.
    std::error_code error;
    // Tested before connecting, so that a refusal here leaves no new database behind. A folder
    // that does not exist passes and is made later.
    if (std::filesystem::exists(platform::FsPath(store->filesRoot_), error) &&
        !std::filesystem::is_empty(platform::FsPath(store->filesRoot_), error))
        throw EStoreError("The folder of the store's files " + store->filesRoot_ + " is not empty.");
    try {
        store->Connect(TMode::ReadWrite);
        const QStringList tables = store->Tables();
        if (tables.contains(kMetaTable) || tables.contains(kNodesTable))
            throw EStoreError(address.Display() + " already holds a document store.");
        TStoreTransaction transaction(*store);
        store->MakeTables();
        // Made before the commit, so that a failure here still rolls the tables back.
        if (!platform::ForceDirectories(store->filesRoot_))
            throw EStoreError("Cannot make the folder of the store's files " + store->filesRoot_);
        transaction.Commit();
    } catch (...) {
        if (sqlite) {
            // By now unwinding has destroyed the transaction. Releasing the last reference closes
            // the connection before the file is deleted. The file is known to be new, as an
            // existing one was refused before the try block; on PostgreSQL the rollback alone
            // undoes the tables.
            store.reset();
            platform::DeleteFile(address.file);
        }
        throw;
    }
    return store;
}

std::shared_ptr<TStore> TStore::Open(const TStoreAddress& address, const std::string& filesRoot, TMode mode)
{
    // SQLite would otherwise create an empty file at a mistyped path when opened for writing.
    if (address.kind == TStoreAddress::TKind::SQLite && !platform::FileExists(address.file))
        throw EStoreError("There is no store " + address.file + " (make one with: workbench db init).");
    std::shared_ptr<TStore> store(new TStore(address, filesRoot));
    store->Connect(mode);
    store->Check();
    return store;
}

IPNodeRef TStore::FindNode(const std::string& id)
{
    qlonglong key = 0;
    if (!ParseId(id, key)) return nullptr;
    QSqlQuery query = Run("SELECT " + kRowColumns + " FROM wb_nodes WHERE id = ?", {QVariant(key)});
    if (!query.next()) return nullptr;
    // shared_from_this works because Create and Open both put the store in a shared_ptr; a TStore
    // held otherwise would throw here.
    return MakeNode(shared_from_this(), ReadRow(query));
}

IPNodeRef TStore::FindDocument(const std::string& id)
{
    IPNodeRef node = FindNode(id);
    // The identifier of a section gives null, since TStoreSection supports only IID_IPSection.
    return IIs(node, IID_IPDocument) ? node : nullptr;
}

std::vector<IPNodeRef> TStore::Sections()
{
    std::vector<IPNodeRef> sections;
    QSqlQuery query =
        Run("SELECT " + kRowColumns + " FROM wb_nodes WHERE parent_id IS NULL AND section = 1 ORDER BY position, id");
    while (query.next()) sections.push_back(MakeNode(shared_from_this(), ReadRow(query)));
    return sections;
}

std::string TStore::FolderOf(const std::string& id)
{
    qlonglong key = 0;
    if (!ParseId(id, key)) return {};
    QSqlQuery query = Run("SELECT folder FROM wb_nodes WHERE id = ?", {QVariant(key)});
    const std::string folder = query.next() ? S(query.value(0)) : "";
    return folder.empty() ? folder : filesRoot_ + folder;
}

// The shared path of AddSection and AddDocument. It runs up to three statements that depend on
// each other, so it belongs inside a transaction; otherwise a failure in the last would leave a
// node without its folder.
TStore::TAdded TStore::AddNode(const std::string& parentId, bool section, const std::string& name, uint8_t kind,
                               const std::string& folder, bool ownFolder)
{
    QVariant parent = NullId();
    if (!parentId.empty()) {
        qlonglong key = 0;
        if (!ParseId(parentId, key)) throw EStoreError("No section " + parentId + " in " + address_.Display());
        parent = key;
    }
    // "= NULL" matches no row in SQL, so the top level needs its own statement. Children at
    // positions 0, 1 and 2 give 3; with no children MAX is null and COALESCE gives 0.
    QSqlQuery last = parent.isNull() ? Run("SELECT COALESCE(MAX(position) + 1, 0) FROM wb_nodes WHERE parent_id IS NULL")
                                     : Run("SELECT COALESCE(MAX(position) + 1, 0) FROM wb_nodes WHERE parent_id = ?", {parent});
    const int position = last.next() ? last.value(0).toInt() : 0;
    QSqlQuery insert = Run("INSERT INTO wb_nodes (parent_id, position, section, kind, name, folder, structure)"
                           " VALUES (?, ?, ?, ?, ?, ?, '') RETURNING id",
                           {parent, position, section ? 1 : 0, int(kind), Q(name), Q(folder)});
    if (!insert.next()) Fail("The store " + address_.Display() + " gave no identifier for a new node", {});
    TAdded added{std::to_string(insert.value(0).toLongLong()), folder};
    // The folder is named after the identifier, which exists only once the row is inserted, hence
    // the second statement: node 12 gets "12/". Only the column is written; no directory is made
    // here.
    if (ownFolder) {
        added.folder = added.id + "/";
        Run("UPDATE wb_nodes SET folder = ? WHERE id = ?", {Q(added.folder), insert.value(0)});
    }
    return added;
}

TStore::TAdded TStore::AddSection(const std::string& parentId, const std::string& name, bool ownFolder)
{
    return AddNode(parentId, true, name, 0, {}, ownFolder);
}

TStore::TAdded TStore::AddDocument(const std::string& parentId, const std::string& name, uint8_t kind,
                                   const std::string& folder)
{
    if (parentId.empty()) throw EStoreError("A document belongs in a section.");
    // A given folder is stored as it is; an empty one asks AddNode for a folder of the document's
    // own.
    return AddNode(parentId, false, name, kind, folder, folder.empty());
}

void TStore::SetStructure(const std::string& sectionId, const TXMLElement& structure)
{
    qlonglong key = 0;
    if (!ParseId(sectionId, key)) throw EStoreError("No section " + sectionId + " in " + address_.Display());
    const std::string text = SaveXMLToString(&structure);
    // The section condition keeps a structure out of a document's row. Section objects that have
    // already loaded their tree keep the old one.
    Run("UPDATE wb_nodes SET structure = ? WHERE id = ? AND section = 1",
        {QString::fromStdString(platform::ToUtf8(text)), QVariant(key)});
}

TStoreTransaction::TStoreTransaction(TStore& store) : store_(store)
{
    // If this throws, the destructor does not run, so no rollback is tried for a transaction that
    // never began.
    if (!store_.db_.transaction())
        store_.Fail("Cannot write to the store " + store_.address_.Display(), store_.db_.lastError().text());
}

TStoreTransaction::~TStoreTransaction()
{
    if (open_) store_.db_.rollback();
}

void TStoreTransaction::Commit()
{
    // Cleared first, so that the destructor does not roll back a second time when the commit fails
    // and Fail throws. The error text is taken before the rollback, which may replace it.
    open_ = false;
    if (!store_.db_.commit()) {
        const QString error = store_.db_.lastError().text();
        store_.db_.rollback();
        store_.Fail("Cannot write to the store " + store_.address_.Display(), error);
    }
}

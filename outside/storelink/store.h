// TStore: the document store behind IPDatabase. One table of nodes
// (sections and documents, each under its parent in its place, sections
// with their structure tree in the text format) and one of facts about the
// store (its format and version); the documents' files lie in folders under
// a root folder beside it. The same statements run on SQLite and PostgreSQL;
// only the tables' creation differs.
#pragma once

#include "outside/storelink/storeaddress.h"
#include "outside/storelink/storelink.h"

#include <QSqlDatabase>
#include <QVariant>
#include <memory>
#include <string>
#include <vector>

class QSqlQuery;

class TStore : public IPDatabase, public std::enable_shared_from_this<TStore> {
public:
    enum class TMode { ReadOnly, ReadWrite };
    static constexpr int FormatVersion = 1;

    // An empty store: a new SQLite file (refused when the file exists), or
    // the tables in an existing PostgreSQL database that holds none of them;
    // and the files' root folder. An empty filesRoot takes the address's default.
    static std::shared_ptr<TStore> Create(const TStoreAddress& address, const std::string& filesRoot);
    // Refuses (EStoreError, nothing changed) a missing or damaged store, one
    // without its tables and one that another version made.
    static std::shared_ptr<TStore> Open(const TStoreAddress& address, const std::string& filesRoot, TMode mode);
    ~TStore() override;
    TStore(const TStore&) = delete;
    TStore& operator=(const TStore&) = delete;

    IPNodeRef FindDocument(const std::string& id) override;
    // A section or a document by identifier; nil when there is none.
    IPNodeRef FindNode(const std::string& id);
    // The sections at the top, in order.
    std::vector<IPNodeRef> Sections();
    // The node's folder, with a trailing '/', or empty when it has none.
    std::string FolderOf(const std::string& id);
    // With a trailing '/'.
    const std::string& FilesRoot() const { return filesRoot_; }
    const TStoreAddress& Address() const { return address_; }

    // Writing, inside a transaction (TStoreTransaction). New nodes go after
    // their parent's last child (a parent id of "" puts a section at the
    // top). folder is relative to the files' root; a new node's own folder is
    // its identifier + "/".
    struct TAdded {
        std::string id;
        std::string folder;  // relative to FilesRoot(), '' when none
    };
    TAdded AddSection(const std::string& parentId, const std::string& name, bool ownFolder);
    TAdded AddDocument(const std::string& parentId, const std::string& name, uint8_t kind,
                       const std::string& folder = {});
    void SetStructure(const std::string& sectionId, const TXMLElement& structure);

    // For the nodes: one statement, its failure raised as EStoreError.
    QSqlQuery Run(const QString& sql, const QVariantList& values = {});

private:
    friend class TStoreTransaction;
    TStore(const TStoreAddress& address, std::string filesRoot);
    void Connect(TMode mode);
    QStringList Tables();
    void Check();
    void MakeTables();
    [[noreturn]] void Fail(const std::string& what, const QString& detail);
    TAdded AddNode(const std::string& parentId, bool section, const std::string& name, uint8_t kind,
                   const std::string& folder, bool ownFolder);

    TStoreAddress address_;
    std::string filesRoot_;
    QString connection_;
    QSqlDatabase db_;
};

// Everything written in its lifetime lands together or not at all.
class TStoreTransaction {
public:
    explicit TStoreTransaction(TStore& store);
    ~TStoreTransaction();
    TStoreTransaction(const TStoreTransaction&) = delete;
    TStoreTransaction& operator=(const TStoreTransaction&) = delete;
    void Commit();

private:
    TStore& store_;
    bool open_ = true;
};

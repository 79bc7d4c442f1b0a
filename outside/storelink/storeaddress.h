// Where a store lives: a SQLite file path, or a PostgreSQL server address
// "postgresql://user@host:port/name" (a password in the address is taken
// but never shown; libpq's own PGPASSWORD and ~/.pgpass work as well).
#pragma once

#include "platform/exceptions.h"

#include <string>

// Every failure of the store: a clear message, nothing changed.
class EStoreError : public platform::Exception {
public:
    using Exception::Exception;
};

struct TStoreAddress {
    enum class TKind { SQLite, PostgreSQL };
    TKind kind = TKind::SQLite;
    std::string file;  // SQLite: the database file (Windows-1251, '/' paths)
    std::string host, user, password, name;
    int port = 5432;

    // Raises EStoreError for a postgresql address without host or name.
    static TStoreAddress Parse(const std::string& text);
    // The address as a user may see it: the file, or the URL without password.
    std::string Display() const;
    // SQLite: the file's path + ".files/"; PostgreSQL: empty (it must be given).
    std::string DefaultFilesRoot() const;
};

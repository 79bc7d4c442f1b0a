/*
 * Turns the text given for a store into its parts, and the parts back into text fit to show. Parse
 * picks the kind by how the text begins: one of the two PostgreSQL schemes sends it through QUrl,
 * and other non-empty text is kept unchanged as a file path. Display and DefaultFilesRoot then
 * branch on that kind.
 */
#include "outside/storelink/storeaddress.h"

#include "platform/numbers.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QUrl>

namespace {

bool HasPostgresScheme(const std::string& text)
{
    return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

}  // namespace

TStoreAddress TStoreAddress::Parse(const std::string& text)
{
    TStoreAddress address;
    if (!HasPostgresScheme(text)) {
        if (text.empty()) throw EStoreError("No store given.");
        address.file = text;
        return address;
    }
    address.kind = TKind::PostgreSQL;
    const QUrl url(platform::ToQString(text), QUrl::StrictMode);
    // Both errors below quote this form, which leaves out the password.
    const std::string shown = platform::FromQString(url.toDisplayString(QUrl::RemovePassword));
    if (!url.isValid()) throw EStoreError("Not a PostgreSQL address: " + shown);
    address.host = platform::FromQString(url.host());
    address.user = platform::FromQString(url.userName());
    address.password = platform::FromQString(url.password());
    address.port = url.port(5432);
    QString path = url.path();
    // "/shop" gives the name "shop"; "/shop/old" keeps a slash and is refused below.
    if (path.startsWith('/')) path.remove(0, 1);
    address.name = platform::FromQString(path);
    if (address.host.empty() || address.name.empty() || address.name.find('/') != std::string::npos)
        throw EStoreError("A PostgreSQL address reads postgresql://user@host:port/name, not " + shown);
    return address;
}

std::string TStoreAddress::Display() const
{
    if (kind == TKind::SQLite) return file;
    std::string shown = "postgresql://";
    if (!user.empty()) shown += user + "@";
    return shown + host + ":" + platform::IntToStr(port) + "/" + name;
}

std::string TStoreAddress::DefaultFilesRoot() const
{
    if (kind == TKind::PostgreSQL) return {};
    return platform::ExcludeTrailingPathDelimiter(file) + ".files/";
}

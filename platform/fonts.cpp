/*
 * Adds the .ttf files of one Wine folder to Qt's font database, once per process.
 */
#include "platform/fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

namespace platform {

int RegisterPlatformFonts()
{
    static int added = -1;
    // A call before the QGuiApplication exists leaves added at -1, so a later call can still do
    // the work.
    if (added >= 0 || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 0;
    added = 0;
    const QDir dir(QStringLiteral("/usr/share/wine/fonts"));
    for (const QString& name : dir.entryList({QStringLiteral("*.ttf")}, QDir::Files))
        if (QFontDatabase::addApplicationFont(dir.filePath(name)) >= 0) ++added;
    return added;
}

}  // namespace platform

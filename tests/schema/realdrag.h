// Qt's offscreen platform runs no drag: QDrag::exec returns at once. Its
// minimal platform runs Qt's own drag inside the process, driven by the mouse
// events a test sends, as a user's mouse drives it. A test that needs a drag
// in progress starts with
//     if (!OnAPlatformThatDrags()) return;
// which, on the offscreen platform, runs this same test again on the minimal
// one (with fontconfig's fonts), expects it to pass there, and returns false.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QProcess>
#include <gtest/gtest.h>

inline bool OnAPlatformThatDrags()
{
    if (QGuiApplication::platformName() == QLatin1String("minimal")) {
        // The offscreen platform's font, so that pictures taken here look like the others.
        QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
        return true;
    }
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) return true;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal:enable_fonts:fontconfig"));
    env.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("Fusion"));  // the offscreen platform's style
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()))});
    const bool finished = child.waitForFinished(180000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const QByteArray out = child.readAll();
    EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();  // run, not skipped
    return false;
}

#pragma once

// File helpers of the install tests: each test works in a temporary folder of its own.

#include <TestSupport/FileContents.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <sys/stat.h>

namespace InstallTestSupport {

/// Writes `bytes` to `path`, creating its folder and replacing what was there.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

/// The bytes of `path`; empty when it cannot be read.
inline QByteArray readFile(const QString &path) { return TestSupport::fileContents(path); }

/// The permission bits of `path` itself (a link is not followed); 0 when it is missing.
inline mode_t modeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

} // namespace InstallTestSupport

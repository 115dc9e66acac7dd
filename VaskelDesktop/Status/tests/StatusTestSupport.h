#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace StatusTestSupport {

/// The entries of the provisioning log at `path`, each without its time stamp and elapsed time;
/// empty when the log cannot be read.
inline QStringList logEntries(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList entries;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
        entries << line.section(u' ', 1).section(QStringLiteral(" elapsedMs="), 0, 0);
    return entries;
}

/// Writes an executable shell script at `path`; gives `path`, or empty when it cannot be written.
inline QString writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

template <typename T>
QCoro::Task<> storeInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out,
                        QPointer<QEventLoop> loop)
{
    *out = co_await task;
    if (loop)
        loop->quit();
}

/// Runs `task` to its end, for at most five seconds; nothing when it did not finish.
template <typename T> std::optional<T> await(QCoro::Task<T> task)
{
    auto out = std::make_shared<std::optional<T>>();
    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(5), &loop, &QEventLoop::quit);
    const QCoro::Task<> runner = storeInto(std::move(task), out, QPointer<QEventLoop>(&loop));
    if (!out->has_value())
        loop.exec();
    return *out;
}

} // namespace StatusTestSupport

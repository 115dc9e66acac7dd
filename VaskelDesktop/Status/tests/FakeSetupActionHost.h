#pragma once

#include "Status/AccountPrefsClient.h"
#include "Status/SetupActionHost.h"

#include <TestSupport/FileContents.h>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

namespace SetupTestSupport {

inline QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

/// Turns the event loop until `task` ends or `deadline` passes; true when it ended.
inline bool finishWithin(QCoro::Task<> task,
                         std::chrono::milliseconds deadline = std::chrono::seconds(5))
{
    const auto done = std::make_shared<bool>(false);
    const QCoro::Task<> watcher = markDone(std::move(task), done);
    return QTest::qWaitFor([&] { return *done; }, int(deadline.count()));
}

/// Writes `bytes` to `path`, replacing it; true when all of it was written.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

/// The file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString &path) { return TestSupport::fileContents(path); }

} // namespace SetupTestSupport

/// A relay account client that records every put and answers from a script.
class FakeAccountPrefsClient : public VaskelDesktop::AccountPrefsClient
{
public:
    bool authenticated = true;
    /// The error text of the next puts; absent: they succeed.
    std::optional<QString> failure;
    QStringList puts;

    bool isAuthenticated() const override { return authenticated; }
    QCoro::Task<std::expected<void, VaskelDesktop::AccountPrefsError>>
    putAgentRoot(QString path) override
    {
        puts << path;
        if (failure)
            co_return std::unexpected(VaskelDesktop::AccountPrefsError{*failure});
        co_return {};
    }
};

/// The poller's side of the setup actions, kept in plain members; every call recorded.
class FakeSetupActionHost : public VaskelDesktop::SetupActionHost
{
public:
    QString home;
    QStringList alerts;
    /// The `force` of every preflight asked for.
    QList<bool> preflights;
    std::optional<QString> agentRoot;
    int agentRootPublications = 0;
    VaskelDesktop::MachineTarget target =
        VaskelDesktop::MachineTarget::remote(7, QStringLiteral("studio"));
    mutable int targetReads = 0;
    FakeAccountPrefsClient relay;
    bool hasRelay = true;
    bool running = true;
    int daemonStarts = 0;
    std::optional<double> processAge = 100.0;
    /// Every value published into `accessibilityRequestFailed`, in order.
    QList<bool> accessibilityFailures;

    QString dataHome() const override { return home; }
    void showErrorAlert(const QString &message) override { alerts << message; }
    void runPreflight(bool force, const QDateTime &) override { preflights << force; }
    std::optional<QString> agentRootPath() const override { return agentRoot; }
    void setAgentRootPath(const std::optional<QString> &path) override
    {
        agentRoot = path;
        ++agentRootPublications;
    }
    VaskelDesktop::MachineTarget activeMachineTarget() const override
    {
        ++targetReads;
        return target;
    }
    VaskelDesktop::AccountPrefsClient *relayAccountClient() override
    {
        return hasRelay ? &relay : nullptr;
    }
    bool isRunning() const override { return running; }
    void startDaemon() override { ++daemonStarts; }
    QCoro::Task<std::optional<double>> daemonProcessAgeSeconds() override { co_return processAge; }
    void setAccessibilityRequestFailed(bool failed) override { accessibilityFailures << failed; }
    bool accessibilityRequestFailed() const
    {
        return !accessibilityFailures.isEmpty() && accessibilityFailures.last();
    }
};

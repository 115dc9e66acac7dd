#include "RuntimeCommands.h"

#include "CommandRegistry.h"
#include "DaemonContext.h"

#include <BrivaneCore/DaemonHostFacts.h>
#include <ControlPlaneCore/CommandResults.h>

#include <QDateTime>
#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

QJsonObject runtimeInfo(const CommandRegistry &registry, const DaemonContext &context)
{
    BrivaneCore::DaemonHostFacts facts;
    facts.observedAt = QDateTime::currentMSecsSinceEpoch();
    facts.instanceEpoch = context.sessionId;
    facts.state = u"running"_s;
    facts.daemonVersion = context.build.version;
    facts.buildSha = context.build.buildSha;
    return QJsonObject{
        {u"protocol"_s, QJsonObject{{u"name"_s, QString::fromLatin1(kProtocolName)},
                                    {u"major"_s, kProtocolMajor},
                                    {u"minor"_s, kProtocolMinor}}},
        {u"daemon"_s, QJsonObject{{u"version"_s, context.build.version},
                                  {u"buildSha"_s, context.build.buildSha},
                                  {u"pid"_s, context.pid}}},
        {u"capabilities"_s, QJsonArray::fromStringList(registry.commandNames())},
        {u"hostFacts"_s, facts.toJson()},
    };
}

} // namespace

void registerRuntimeCommands(CommandRegistry &registry, const DaemonContext &context)
{
    registry.addOneShot(u"ping"_s, [](const QJsonObject &) -> QCoro::Task<CommandOutcome> {
        const ControlPlaneCore::PingResult pong{true, double(QDateTime::currentMSecsSinceEpoch())};
        co_return CommandOutcome::ok(pong.toJson());
    });
    // Accessibility needs no grant on this platform.
    registry.addOneShot(u"request-accessibility"_s,
                        [](const QJsonObject &) -> QCoro::Task<CommandOutcome> {
                            co_return CommandOutcome::ok(QJsonObject{{u"trusted"_s, true}});
                        });
    registry.addOneShot(u"runtime-info"_s,
                        [&registry, &context](const QJsonObject &) -> QCoro::Task<CommandOutcome> {
                            co_return CommandOutcome::ok(runtimeInfo(registry, context));
                        });
}

} // namespace Daemon

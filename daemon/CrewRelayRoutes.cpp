/*
 * Turns the path and JSON body of a relayed crew request into the local command that serves it.
 * Paths are compared one after another, and the chosen branch copies just the arguments its
 * command takes, so other keys in the body go no further. Crew commands share the name "crew" and
 * are told apart by an "action" argument, while the group, window and agent routes each have a
 * command name of their own.
 */
#include "CrewRelayRoutes.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

// A name missing from `body` stays missing in the result instead of becoming null, so the command
// can tell the two apart.
QJsonObject only(const QJsonObject &body, std::initializer_list<QLatin1StringView> names)
{
    QJsonObject kept;
    for (const auto name : names) {
        if (body.contains(name))
            kept.insert(name, body.value(name));
    }
    return kept;
}

// The action is inserted last and would replace an "action" already in `args`.
ForwardedCall crewAction(const QString &action, QJsonObject args)
{
    args.insert("action"_L1, action);
    return ForwardedCall{u"crew"_s, args, ForwardedCall::Shape::Ack};
}

} // namespace

// The outer optional says whether the path is a crew route at all; the inner expected holds either
// the call or the reply to send back as a refusal.
std::optional<std::expected<ForwardedCall, ForwardedReply>>
crewForwardedCall(const QString &path, const QJsonObject &body)
{
    using Shape = ForwardedCall::Shape;
    if (path == u"/api/crew/create"_s) {
        return crewAction(u"create"_s,
                          only(body, {"project"_L1, "size"_L1, "model"_L1, "agent"_L1,
                                      "managerModel"_L1, "workerAgentKinds"_L1, "task"_L1,
                                      "agentRoot"_L1, "createDirectoryIfMissing"_L1}));
    }
    if (path == u"/api/crew/add-worker"_s) {
        return crewAction(u"add-worker"_s,
                          only(body, {"crewId"_L1, "count"_L1, "agent"_L1, "requestId"_L1}));
    }
    if (path == u"/api/crew/recover-manager"_s)
        return crewAction(u"recover-manager"_s, only(body, {"target"_L1}));
    static const QString crews = u"/api/crews/"_s;
    if (path.startsWith(crews) && path.endsWith(u"/rename"_s)) {
        // Cuts out what lies between the prefix and "/rename", which is 7 characters long:
        // "/api/crews/a%20b/rename" gives "a%20b", decoded to "a b".
        const QString crewId = QUrl::fromPercentEncoding(
            path.mid(crews.size(), path.size() - crews.size() - 7).toUtf8());
        // Checked after decoding, so an encoded slash (%2F) is refused as well.
        if (crewId.isEmpty() || crewId.contains(u'/')) {
            return std::unexpected(
                ForwardedReply{400, QJsonObject{{"error"_L1, "invalid_request"_L1},
                                                {"message"_L1, u"no crew id in "_s + path}}});
        }
        QJsonObject args = only(body, {"displayName"_L1});
        args.insert("crewId"_L1, crewId);
        return crewAction(u"rename"_s, args);
    }
    if (path == u"/api/agent-group/create"_s) {
        return ForwardedCall{u"agent-group-create"_s,
                             only(body, {"count"_L1, "model"_L1, "windowName"_L1}), Shape::Ack};
    }
    if (path == u"/api/agent-group/add"_s) {
        return ForwardedCall{u"agent-group-add"_s,
                             only(body, {"windowId"_L1, "count"_L1, "model"_L1}), Shape::Ack};
    }
    if (path == u"/api/agent-group/rename"_s) {
        return ForwardedCall{u"agent-group-rename"_s, only(body, {"paneId"_L1, "name"_L1}),
                             Shape::Ack};
    }
    if (path == u"/api/window/kill"_s) {
        // A group is closed by one of its panes: the whole window goes, unless only the pane
        // was asked for (a plain terminal's removal).
        QJsonObject args = only(body, {"windowId"_L1, "paneId"_L1});
        // With just a "paneId" the call gets scope "window". If the body also says scope "pane",
        // no scope is passed on and the pane id stands alone.
        if (!args.contains("windowId"_L1) && body.value("scope"_L1).toString() != u"pane"_s)
            args.insert("scope"_L1, "window"_L1);
        return ForwardedCall{u"kill"_s, args, Shape::Ack};
    }
    if (path == u"/api/spawn-agent"_s) {
        // The model "shell" asks for a terminal without an agent, which is a different command and
        // takes only a window name.
        if (body.value("model"_L1).toString() == u"shell"_s) {
            return ForwardedCall{u"spawn-plain-terminal"_s, only(body, {"windowName"_L1}),
                                 Shape::Ack};
        }
        return ForwardedCall{u"spawn-agent"_s,
                             only(body, {"model"_L1, "solo"_L1, "agentRoot"_L1, "goal"_L1}),
                             Shape::Ack};
    }
    return std::nullopt;
}

} // namespace Daemon

#include "AgentAsks.h"

#include "CommandLine.h"
#include "CommandRegistry.h"
#include "DaemonContext.h"
#include "DaemonLog.h"
#include "RelayPairing.h"
#include "RelaySettings.h"

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/ControlPlaneError.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

constexpr qint64 kAskLifetimeMs = 30LL * 60 * 1000;
constexpr qint64 kMaxQuestionBytes = 256 * 1024;
constexpr int kDismissedStatus = 2;

constexpr int kUsageStatus = 64;
constexpr std::chrono::milliseconds kRelayCopyTimeout{3000};
const QString kAgentAskIdPrefix = u"agent-ask:"_s;

/// One question of an ask: its options' labels, in order, without empty ones.
struct Question
{
    QJsonObject wire;
    QStringList labels;
};

/// The question objects of `value`; empty when any element is not an object or a question has
/// no option.
QList<Question> readQuestions(const QJsonValue &value)
{
    QList<Question> questions;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isObject())
            return {};
        Question question{element.toObject(), {}};
        for (const QJsonValue &option : question.wire.value("options"_L1).toArray()) {
            const QString label = option["label"_L1].toString();
            if (!label.isEmpty())
                question.labels.append(label);
        }
        if (question.labels.isEmpty())
            return {};
        questions.append(question);
    }
    return questions;
}

struct Ask
{
    QString id;
    QString paneId;
    QList<Question> questions;
    qint64 createdAt = 0;
    qint64 expiresAt = 0;

    /// The wire form the console reads.
    QJsonObject toJson() const
    {
        QJsonArray list;
        for (const Question &question : questions)
            list.append(question.wire);
        return {{"askId"_L1, id},
                {"paneId"_L1, paneId},
                {"questions"_L1, list},
                {"createdAt"_L1, createdAt},
                {"expiresAt"_L1, expiresAt}};
    }
};

/// One open ask and the stream waiting for its answer.
struct OpenAsk
{
    Ask ask;
    std::shared_ptr<StreamReply> reply;
    std::shared_ptr<QTimer> expiry;
};

struct AskBook
{
    std::map<QString, OpenAsk> open;

    void finish(const QString &askId, const QJsonObject &outcome)
    {
        const auto found = open.find(askId);
        if (found == open.end())
            return;
        OpenAsk done = std::move(found->second);
        open.erase(found);
        if (done.reply->isOpen()) {
            done.reply->event(outcome);
            done.reply->done();
        }
    }
};

bool isPaneId(const QString &text)
{
    static const QRegularExpression pattern(u"\\A%[0-9]{1,9}\\z"_s);
    return pattern.match(text).hasMatch();
}

/// The labels the answer chose, question by question; none when an index is out of range.
std::optional<QStringList> chosenLabels(const Ask &ask, const QJsonObject &payload)
{
    QJsonArray answers = payload.value("answers"_L1).toArray();
    if (answers.isEmpty())
        answers.append(QJsonObject{{"questionIndex"_L1, 0},
                                   {"optionIndices"_L1, payload.value("optionIndices"_L1)}});
    QStringList labels;
    for (const QJsonValue &answer : answers) {
        const qsizetype question = answer["questionIndex"_L1].toInteger(-1);
        if (question < 0 || question >= ask.questions.size())
            return std::nullopt;
        const QStringList &options = ask.questions.at(question).labels;
        for (const QJsonValue &index : answer["optionIndices"_L1].toArray()) {
            const qsizetype option = index.toInteger(-1);
            if (option < 0 || option >= options.size())
                return std::nullopt;
            labels.append(options.at(option));
        }
    }
    if (labels.isEmpty())
        return std::nullopt;
    return labels;
}

int usage(CommandLine &commandLine, const QString &problem)
{
    commandLine.err() << "vaskel: " << problem << '\n';
    return kUsageStatus;
}

QCoro::Task<int> askFromCommandLine(CommandLine &commandLine, QStringList arguments)
{
    QString paneId;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == u"--pane"_s && i + 1 < arguments.size())
            paneId = arguments.at(++i);
        else
            co_return usage(commandLine, u"unknown argument: "_s + arguments.at(i));
    }
    if (!isPaneId(paneId))
        co_return usage(commandLine, u"agent-ask needs --pane with a tmux pane id"_s);
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        co_return usage(commandLine, u"no question on standard input"_s);
    const QJsonDocument question = QJsonDocument::fromJson(input.read(kMaxQuestionBytes));
    const QJsonValue questions =
        question.isArray() ? QJsonValue(question.array()) : question.object()["questions"_L1];
    if (readQuestions(questions).isEmpty())
        co_return usage(commandLine, u"the question on standard input does not read"_s);

    const DaemonPaths paths = commandLine.paths();
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::shortSocketPath(paths.socket,
                                                              commandLine.environment()),
        configuredControlToken(commandLine.environment()), std::chrono::seconds(10));
    ControlPlaneCore::JSONObject args;
    args.emplace(u"paneId"_s, ControlPlaneCore::JSONValue(paneId));
    args.emplace(u"questions"_s,
                 ControlPlaneCore::JSONValue(QString::fromUtf8(
                     QJsonDocument(questions.toArray()).toJson(QJsonDocument::Compact))));
    auto stream = client.streamRequest<QJsonObject>(
        u"agent-ask"_s, std::move(args),
        [](const QJsonObject &line) -> BrivaneCore::Decoded<QJsonObject> {
            return line.value("event"_L1).toObject();
        });
    for (;;) {
        auto next = stream.next();
        const auto item = co_await std::move(next);
        if (!item) {
            commandLine.err() << "vaskel: the daemon ended the question without an answer\n";
            co_return 1;
        }
        if (!*item) {
            commandLine.err() << "vaskel: " << ControlPlaneCore::describe(item->error()) << '\n';
            co_return 1;
        }
        const QJsonObject event = **item;
        const QString status = event.value("status"_L1).toString();
        if (status == u"answered"_s) {
            for (const QJsonValue &label : event.value("labels"_L1).toArray())
                commandLine.out() << label.toString() << '\n';
            co_return 0;
        }
        if (status == u"dismissed"_s || status == u"expired"_s)
            co_return kDismissedStatus;
    }
}

} // namespace

void registerAgentAskCommands(CommandRegistry &registry, DaemonPaths paths)
{
    const auto book = std::make_shared<AskBook>();
    registry.addStream(
        u"agent-ask"_s, [book](std::shared_ptr<StreamReply> reply, const QJsonObject &args) {
            const QString paneId = args.value("paneId"_L1).toString();
            const QJsonValue questions =
                QJsonDocument::fromJson(args.value("questions"_L1).toString().toUtf8()).array();
            Ask ask;
            ask.questions = readQuestions(questions);
            if (!isPaneId(paneId) || ask.questions.isEmpty())
                return reply->fail(u"agent-ask needs a pane id and at least one question"_s);
            ask.id = kAgentAskIdPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
            ask.paneId = paneId;
            ask.createdAt = QDateTime::currentMSecsSinceEpoch();
            ask.expiresAt = ask.createdAt + kAskLifetimeMs;
            const QString askId = ask.id;
            auto expiry = std::make_shared<QTimer>();
            expiry->setSingleShot(true);
            QObject::connect(expiry.get(), &QTimer::timeout, reply.get(), [book, askId] {
                book->finish(askId, {{"status"_L1, "expired"_L1}});
            });
            expiry->start(int(kAskLifetimeMs));
            // The asker went away: the question is no longer open.
            QObject::connect(reply.get(), &StreamReply::cancelled, reply.get(),
                             [book, askId] { book->open.erase(askId); });
            book->open.insert_or_assign(askId, OpenAsk{ask, reply, expiry});
            reply->event(QJsonObject{{"status"_L1, "asked"_L1}, {"askId"_L1, askId}});
        });
    registry.addOneShot(u"agent-asks"_s,
                        [book](const QJsonObject &args) -> QCoro::Task<CommandOutcome> {
                            const QString paneId = args.value("paneId"_L1).toString();
                            QJsonArray asks;
                            for (const auto &[id, open] : book->open) {
                                if (paneId.isEmpty() || open.ask.paneId == paneId)
                                    asks.append(open.ask.toJson());
                            }
                            co_return CommandOutcome::ok(QJsonObject{{"asks"_L1, asks}});
                        });
    // The bearer arrives for the relay's copy of the answer; it is never logged or kept.
    registry.addOneShot(
        u"agent-ask-answer"_s,
        [book, paths](const QJsonObject &args) -> QCoro::Task<CommandOutcome> {
            const QJsonObject payload = args.value("payload"_L1).toObject();
            const QString askId = payload.value("toolUseId"_L1).toString();
            const auto receipt = [](int status, const QString &kind) {
                return CommandOutcome::ok(QJsonObject{{"status"_L1, status}, {"kind"_L1, kind}});
            };
            auto found = book->open.find(askId);
            if (found == book->open.end() ||
                found->second.ask.paneId != payload.value("paneId"_L1).toString())
                co_return receipt(404, u"gone"_s);
            if (payload.value("dismissed"_L1).toBool() || payload.value("dismiss"_L1).toBool()) {
                book->finish(askId, {{"status"_L1, "dismissed"_L1}});
                co_return receipt(200, u"dismissed"_s);
            }
            const std::optional<QStringList> labels = chosenLabels(found->second.ask, payload);
            if (!labels)
                co_return CommandOutcome::fail(u"the answer names no option of the question"_s);
            const QString bearer = args.value("bearer"_L1).toString();
            const QUrl origin(args.value("relayOrigin"_L1).toString());
            if (!bearer.isEmpty() && origin.isValid()) {
                const std::optional<RelaySettings> paired = RelaySettings::read(paths);
                const QUrl pairedOrigin =
                    paired ? paired->relayUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                                       QUrl::RemoveFragment)
                           : QUrl();
                if (paired && pairedOrigin == origin.adjusted(QUrl::StripTrailingSlash)) {
                    QUrl url = paired->relayUrl;
                    url.setPath(url.path() + u"/api/answer-popup"_s);
                    const RelayAnswer copy =
                        co_await callRelay(url, "POST", payload, bearer, kRelayCopyTimeout);
                    if (copy.status < 200 || copy.status > 299)
                        qCInfo(lcDaemon).noquote()
                            << "the relay's copy of answer" << askId << "failed:"
                            << (copy.failure.isEmpty() ? QString::number(copy.status)
                                                       : copy.failure);
                } else {
                    qCInfo(lcDaemon).noquote()
                        << "answer" << askId << "not copied: the relay is not the paired one";
                }
            }
            // The relay's copy may have completed it already, with the same labels.
            book->finish(askId, {{"status"_L1, "answered"_L1},
                                 {"labels"_L1, QJsonArray::fromStringList(*labels)}});
            co_return receipt(200, u"answered"_s);
        });
}

void registerAgentAskCommandLine(CommandLine &commandLine)
{
    commandLine.add({u"agent-ask"_s}, u"agent-ask --pane PANE (question on standard input)"_s,
                    [&commandLine](const QStringList &arguments) {
                        return askFromCommandLine(commandLine, arguments);
                    });
}

} // namespace Daemon

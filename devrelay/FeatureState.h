#pragma once

#include <QJsonObject>
#include <QString>

namespace DevRelay {

class RelayService;

/// A new lower-case UUID: the ids the relay issues for its own records.
QString newId();

/// Adds an unread platform notification to the account.
void addNotification(RelayService &relay, qint64 userId, const QString &kind, const QString &title,
                     const QString &body, const QJsonObject &payload = {});

// f16
struct Caller;
struct HttpReply;
struct HttpRequest;

/// The schemas of the owner prompts, and of the inbox notices, outcome stamps and shared files.
extern const char *const kOwnerPromptSchema;
extern const char *const kInboxNoticeSchema;

/// Whether a text has the shape of an inbox thread slug.
bool isInboxSlug(const QString &text);

/// The low-budget notices below "/api/inbox/threads/<slug>/": `tail` is the rest of the path.
HttpReply lowBudgetNoticeBranch(RelayService &relay, const QString &slug, const QString &tail,
                                const HttpRequest &request, const Caller &caller);
// end f16

} // namespace DevRelay

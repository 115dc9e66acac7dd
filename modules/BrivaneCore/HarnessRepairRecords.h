#pragma once

#include "HarnessHealthReport.h"
#include "JsonFields.h"

#include <QList>
#include <QString>

#include <optional>

/// The answers of the harness repair operations: a fix, the repair history, an integrity reset
/// and a rollback. Decoded only; JSON keys are the field names and every key is required unless its
/// field is optional (missing or null: absent).
namespace BrivaneCore {

/// The answer of a fix: the audit taken after it and how many fixes were applied and skipped.
struct HarnessHealthFixResult
{
    HarnessHealthReport after;
    qint64 appliedCount = 0;
    qint64 skippedCount = 0;

    static Decoded<HarnessHealthFixResult> fromJson(const QJsonValue &value);
    bool operator==(const HarnessHealthFixResult &) const = default;
};

/// One past repair of the harness.
struct HarnessRepairEntry
{
    struct Item
    {
        QString title;
        QString path;

        static Decoded<Item> fromJson(const QJsonValue &value);
        bool operator==(const Item &) const = default;
    };

    /// Names the repair in a rollback.
    QString id;
    /// ISO 8601, kept as sent.
    QString timestamp;
    qint64 beforeTokensPerTurn = 0;
    qint64 afterTokensPerTurn = 0;
    /// As the producer states it; never recomputed.
    qint64 tokensSaved = 0;
    QList<Item> itemsFixed;
    std::optional<QString> backupDir;
    std::optional<QString> rolledBackAt;
    bool restorable = false;

    static Decoded<HarnessRepairEntry> fromJson(const QJsonValue &value);
    bool operator==(const HarnessRepairEntry &) const = default;
};

/// The answer of an integrity reset.
struct HarnessResetReceipt
{
    /// The integrity status after the reset; a text outside the three raw values fails the
    /// record.
    HarnessIntegrity::Status status = HarnessIntegrity::Status::Healthy;
    /// Absent when no backup was made.
    std::optional<QString> backedUpTo;
    QList<QString> restored;

    static Decoded<HarnessResetReceipt> fromJson(const QJsonValue &value);
    bool operator==(const HarnessResetReceipt &) const = default;
};

/// The answer of rolling one repair back.
struct HarnessRollbackResult
{
    struct Issue
    {
        QString originalPath;

        static Decoded<Issue> fromJson(const QJsonValue &value);
        bool operator==(const Issue &) const = default;
    };

    QList<QString> restored;
    QList<Issue> conflicts;
    QList<Issue> failed;

    static Decoded<HarnessRollbackResult> fromJson(const QJsonValue &value);
    bool operator==(const HarnessRollbackResult &) const = default;
};

} // namespace BrivaneCore

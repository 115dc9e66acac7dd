#include "HarnessRepairRecords.h"

using namespace Qt::StringLiterals;

namespace BrivaneCore {

Decoded<HarnessHealthFixResult> HarnessHealthFixResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "HarnessHealthFixResult"_L1);
    HarnessHealthFixResult result;
    result.after = reader.required<HarnessHealthReport>("after"_L1);
    result.appliedCount = reader.requiredInt64("appliedCount"_L1);
    result.skippedCount = reader.requiredInt64("skippedCount"_L1);
    return reader.finish(std::move(result));
}

Decoded<HarnessRepairEntry::Item> HarnessRepairEntry::Item::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "HarnessRepairEntry.Item"_L1);
    Item item;
    item.title = reader.requiredString("title"_L1);
    item.path = reader.requiredString("path"_L1);
    return reader.finish(std::move(item));
}

Decoded<HarnessRepairEntry> HarnessRepairEntry::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "HarnessRepairEntry"_L1);
    HarnessRepairEntry entry;
    entry.id = reader.requiredString("id"_L1);
    entry.timestamp = reader.requiredString("timestamp"_L1);
    entry.beforeTokensPerTurn = reader.requiredInt64("beforeTokensPerTurn"_L1);
    entry.afterTokensPerTurn = reader.requiredInt64("afterTokensPerTurn"_L1);
    entry.tokensSaved = reader.requiredInt64("tokensSaved"_L1);
    entry.itemsFixed = reader.requiredList<Item>("itemsFixed"_L1);
    entry.backupDir = reader.optionalString("backupDir"_L1);
    entry.rolledBackAt = reader.optionalString("rolledBackAt"_L1);
    entry.restorable = reader.requiredBool("restorable"_L1);
    return reader.finish(std::move(entry));
}

Decoded<HarnessResetReceipt> HarnessResetReceipt::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "HarnessResetReceipt"_L1);
    HarnessResetReceipt receipt;
    const QString raw = reader.requiredString("status"_L1);
    if (!reader.failed()) {
        if (const auto status = HarnessIntegrity::statusFromRaw(raw))
            receipt.status = *status;
        else
            reader.fail(u"HarnessResetReceipt.status is not a known status: %1"_s.arg(raw));
    }
    receipt.backedUpTo = reader.optionalString("backedUpTo"_L1);
    receipt.restored = reader.requiredStringList("restored"_L1);
    return reader.finish(std::move(receipt));
}

Decoded<HarnessRollbackResult::Issue>
HarnessRollbackResult::Issue::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "HarnessRollbackResult.Issue"_L1);
    Issue issue;
    issue.originalPath = reader.requiredString("originalPath"_L1);
    return reader.finish(std::move(issue));
}

Decoded<HarnessRollbackResult> HarnessRollbackResult::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "HarnessRollbackResult"_L1);
    HarnessRollbackResult result;
    result.restored = reader.requiredStringList("restored"_L1);
    result.conflicts = reader.requiredList<Issue>("conflicts"_L1);
    result.failed = reader.requiredList<Issue>("failed"_L1);
    return reader.finish(std::move(result));
}

} // namespace BrivaneCore

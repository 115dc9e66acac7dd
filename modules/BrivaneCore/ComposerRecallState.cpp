#include "ComposerRecallState.h"

#include <iterator>

namespace BrivaneCore {

void ComposerRecallState::record(const QString &paneId, const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    QStringList history = historyByPane.value(paneId);
    if (!history.isEmpty() && history.constLast() == trimmed)
        return;
    history << trimmed;
    if (history.size() > kMaxEntries)
        history.remove(0, history.size() - kMaxEntries);
    historyByPane.insert(paneId, history);
}

void ComposerRecallState::retain(const QSet<QString> &paneIds)
{
    if (historyByPane.isEmpty())
        return;
    for (auto it = historyByPane.begin(); it != historyByPane.end();)
        it = paneIds.contains(it.key()) ? std::next(it) : historyByPane.erase(it);
}

} // namespace BrivaneCore

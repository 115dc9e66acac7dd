#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace BrivaneCore {

/// What the user sent from the composer, per pane, for recalling earlier inputs. In memory
/// only; main thread. Each list is in sending order (oldest first), holds at most
/// `kMaxEntries`, no blank entry and no two equal neighbours.
struct ComposerRecallState
{
    static constexpr qsizetype kMaxEntries = 100;

    /// Pane identifier → recorded inputs, oldest first.
    QHash<QString, QStringList> historyByPane;

    /// Records `text`, trimmed, as the newest input of `paneId`. A blank text changes nothing;
    /// a repeat of the newest entry is not added again; past `kMaxEntries` the oldest go.
    void record(const QString &paneId, const QString &text);
    /// Drops the histories of panes not in `paneIds`.
    void retain(const QSet<QString> &paneIds);

    friend bool operator==(const ComposerRecallState &, const ComposerRecallState &) = default;
};

} // namespace BrivaneCore

#pragma once

#include <DesktopIsolationCore/Defaults.h>

#include <QString>

#include <memory>

namespace TerminalViewerCore {

/// The dismissed question ids, kept across restarts in a preferences store under
/// "vaskel.dismissedAskIDs": one entry per id and scope, oldest first, the newest 500 kept.
/// Every call reads the store afresh; calls are made one at a time.
class AskDismissals
{
public:
    static constexpr int kCapacity = 500;
    static constexpr QLatin1StringView kKey{"vaskel.dismissedAskIDs"};

    explicit AskDismissals(std::shared_ptr<DesktopIsolationCore::Defaults> defaults);

    bool contains(const QString &id, const QString &scope) const;
    /// Stores the entry as the newest one; a repeated entry moves to the newest place.
    void record(const QString &id, const QString &scope);

    /// The stored form of one entry: the scope's UTF-8 length, ":", the scope, the id.
    static QString entry(const QString &id, const QString &scope);

private:
    QStringList stored() const;

    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
};

} // namespace TerminalViewerCore

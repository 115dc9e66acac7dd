#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <expected>

namespace VaskelDesktop {

/// Why the relay did not take an account preference; `description` is the user-facing text.
struct AccountPrefsError
{
    QString description;

    bool operator==(const AccountPrefsError &) const = default;
};

/// The part of the relay account client that stores the account's preferences. Main thread.
class AccountPrefsClient
{
public:
    virtual ~AccountPrefsClient() = default;

    /// Whether a usable user token (or development token) is present.
    virtual bool isAuthenticated() const = 0;
    /// PUT "/api/account/prefs" with {"agentRoot": `path`}.
    virtual QCoro::Task<std::expected<void, AccountPrefsError>> putAgentRoot(QString path) = 0;
};

} // namespace VaskelDesktop

#pragma once

#include <QString>

#include <expected>
#include <mutex>

/// The application's login item: an XDG autostart entry that the desktop session starts at
/// login. Every call is blocking file work; any thread may call.
namespace HostPlatform {

/// The registration state, in the order of the system values it stands for.
enum class LoginItemStatus { NotRegistered, Enabled, RequiresApproval, NotFound };

struct LoginItemError
{
    enum class Code {
        InvalidEntry, ///< the entry's id, name or program cannot be written safely
        WriteFailed,
        RemoveFailed,
    };
    Code code = Code::WriteFailed;
    QString description; ///< user-readable
    friend bool operator==(const LoginItemError &, const LoginItemError &) = default;
};

using LoginItemResult = std::expected<void, LoginItemError>;

/// Reads and changes the login item.
class LoginItemService
{
public:
    virtual ~LoginItemService() = default;

    virtual LoginItemStatus status() const = 0;
    [[nodiscard]] virtual LoginItemResult registerItem() = 0;
    /// Removing an item that is not there succeeds.
    [[nodiscard]] virtual LoginItemResult unregisterItem() = 0;
};

/// The entry `<config home>/autostart/<appId>.desktop`. It counts as enabled while the file is
/// there and the session is not told to skip it ("Hidden=true", or
/// "X-GNOME-Autostart-enabled=false" as desktop settings tools write).
class AutostartLoginItemService : public LoginItemService
{
public:
    struct Entry
    {
        QString appId;   ///< the file's base name; letters, digits, '.', '-' and '_' only
        QString name;    ///< shown by the session's startup settings
        QString program; ///< absolute path of the executable to start
    };

    /// The entry under `configHome`; empty: `$XDG_CONFIG_HOME`, else `~/.config`.
    explicit AutostartLoginItemService(Entry entry, QString configHome = {});

    /// `$XDG_CONFIG_HOME` when set and absolute, else `$HOME/.config`.
    static QString defaultConfigHome();
    /// The entry's file text; none when a field cannot be written safely.
    static std::expected<QString, LoginItemError> entryText(const Entry &entry);

    QString filePath() const;

    LoginItemStatus status() const override;
    LoginItemResult registerItem() override;
    LoginItemResult unregisterItem() override;

private:
    Entry m_entry;
    QString m_configHome;
};

/// A login item held in memory for tests: a status to report, failures to give, and counts of
/// the calls made.
class MemoryLoginItemService : public LoginItemService
{
public:
    explicit MemoryLoginItemService(LoginItemStatus status = LoginItemStatus::NotRegistered);

    /// The status reported from now on.
    void setStatus(LoginItemStatus status);
    /// Makes every later register (or unregister) fail with `description`; empty: succeed.
    void setRegisterFailure(const QString &description);
    void setUnregisterFailure(const QString &description);

    int statusCalls() const;
    int registerCalls() const;
    int unregisterCalls() const;

    LoginItemStatus status() const override;
    LoginItemResult registerItem() override;
    LoginItemResult unregisterItem() override;

private:
    mutable std::mutex m_lock;
    LoginItemStatus m_status;
    QString m_registerFailure;
    QString m_unregisterFailure;
    mutable int m_statusCalls = 0;
    int m_registerCalls = 0;
    int m_unregisterCalls = 0;
};

} // namespace HostPlatform

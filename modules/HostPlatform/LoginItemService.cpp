#include "LoginItemService.h"

#include "DesktopEntryText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace HostPlatform {

namespace {

using DesktopEntryText::escapedValue;
using DesktopEntryText::execArgument;
using DesktopEntryText::hasControlCharacter;

constexpr auto kAutostartFolder = "autostart";
constexpr auto kEntryGroup = "[Desktop Entry]";

LoginItemError invalidEntry(const QString &description)
{
    return {LoginItemError::Code::InvalidEntry, description};
}

/// Whether the entry at `text` asks the session to skip it.
bool skipsAtLogin(const QString &text)
{
    bool inEntry = false;
    for (const QString &rawLine : text.split(u'\n')) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1StringView(kEntryGroup);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inEntry || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == "Hidden"_L1 && value == "true"_L1)
            return true;
        if (key == "X-GNOME-Autostart-enabled"_L1 && value == "false"_L1)
            return true;
    }
    return false;
}

} // namespace

AutostartLoginItemService::AutostartLoginItemService(Entry entry, QString configHome)
    : m_entry(std::move(entry)),
      m_configHome(configHome.isEmpty() ? defaultConfigHome() : std::move(configHome))
{}

QString AutostartLoginItemService::defaultConfigHome()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir(qEnvironmentVariable("HOME")).filePath(u".config"_s);
}

std::expected<QString, LoginItemError> AutostartLoginItemService::entryText(const Entry &entry)
{
    static const QRegularExpression appIdPattern(u"^[A-Za-z0-9._-]+$"_s);
    if (!appIdPattern.match(entry.appId).hasMatch() || entry.appId.startsWith(u'.'))
        return std::unexpected(invalidEntry(u"The login item has no usable name."_s));
    if (entry.name.isEmpty() || hasControlCharacter(entry.name))
        return std::unexpected(invalidEntry(u"The login item has no usable title."_s));
    if (!QDir::isAbsolutePath(entry.program) || hasControlCharacter(entry.program))
        return std::unexpected(
            invalidEntry(u"The application's location cannot be used to start it at login."_s));
    return u"[Desktop Entry]\n"
           "Type=Application\n"
           "Name=%1\n"
           "Exec=%2\n"
           "Terminal=false\n"_s.arg(escapedValue(entry.name),
                                    escapedValue(execArgument(entry.program)));
}

QString AutostartLoginItemService::filePath() const
{
    return QDir(m_configHome)
        .filePath(QLatin1StringView(kAutostartFolder) + u'/' + m_entry.appId + u".desktop"_s);
}

LoginItemStatus AutostartLoginItemService::status() const
{
    QFile file(filePath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return LoginItemStatus::NotRegistered;
    return skipsAtLogin(QString::fromUtf8(file.readAll())) ? LoginItemStatus::NotRegistered
                                                           : LoginItemStatus::Enabled;
}

LoginItemResult AutostartLoginItemService::registerItem()
{
    const auto text = entryText(m_entry);
    if (!text)
        return std::unexpected(text.error());
    const QString path = filePath();
    const auto writeFailed = [&path](const QString &reason) {
        return std::unexpected(
            LoginItemError{LoginItemError::Code::WriteFailed,
                           u"The login item could not be saved to %1 (%2)."_s.arg(path, reason)});
    };
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return writeFailed(u"the folder cannot be created"_s);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return writeFailed(file.errorString());
    file.write(text->toUtf8());
    if (!file.commit())
        return writeFailed(file.errorString());
    return {};
}

LoginItemResult AutostartLoginItemService::unregisterItem()
{
    const QString path = filePath();
    QFile file(path);
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return {};
    if (!file.remove()) {
        return std::unexpected(LoginItemError{
            LoginItemError::Code::RemoveFailed,
            u"The login item %1 could not be removed (%2)."_s.arg(path, file.errorString())});
    }
    return {};
}

MemoryLoginItemService::MemoryLoginItemService(LoginItemStatus status) : m_status(status) {}

void MemoryLoginItemService::setStatus(LoginItemStatus status)
{
    std::lock_guard guard(m_lock);
    m_status = status;
}

void MemoryLoginItemService::setRegisterFailure(const QString &description)
{
    std::lock_guard guard(m_lock);
    m_registerFailure = description;
}

void MemoryLoginItemService::setUnregisterFailure(const QString &description)
{
    std::lock_guard guard(m_lock);
    m_unregisterFailure = description;
}

int MemoryLoginItemService::statusCalls() const
{
    std::lock_guard guard(m_lock);
    return m_statusCalls;
}

int MemoryLoginItemService::registerCalls() const
{
    std::lock_guard guard(m_lock);
    return m_registerCalls;
}

int MemoryLoginItemService::unregisterCalls() const
{
    std::lock_guard guard(m_lock);
    return m_unregisterCalls;
}

LoginItemStatus MemoryLoginItemService::status() const
{
    std::lock_guard guard(m_lock);
    ++m_statusCalls;
    return m_status;
}

LoginItemResult MemoryLoginItemService::registerItem()
{
    std::lock_guard guard(m_lock);
    ++m_registerCalls;
    if (!m_registerFailure.isEmpty())
        return std::unexpected(
            LoginItemError{LoginItemError::Code::WriteFailed, m_registerFailure});
    m_status = LoginItemStatus::Enabled;
    return {};
}

LoginItemResult MemoryLoginItemService::unregisterItem()
{
    std::lock_guard guard(m_lock);
    ++m_unregisterCalls;
    if (!m_unregisterFailure.isEmpty())
        return std::unexpected(
            LoginItemError{LoginItemError::Code::RemoveFailed, m_unregisterFailure});
    m_status = LoginItemStatus::NotRegistered;
    return {};
}

} // namespace HostPlatform

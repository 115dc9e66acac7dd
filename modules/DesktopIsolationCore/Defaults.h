#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

namespace DesktopIsolationCore {

/// A preferences store (INI file) that any thread may use.
class Defaults
{
public:
    explicit Defaults(const QString &fileName);

    QVariant value(const QString &key, const QVariant &fallback = {}) const;
    /// The Boolean under `key`, also when the file holds it as the text "true" or "false";
    /// absent when the key is missing or holds anything else.
    std::optional<bool> boolValue(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    bool contains(const QString &key) const;
    /// Writes pending changes to disk.
    void sync();
    QString fileName() const;

private:
    mutable std::mutex m_lock;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace DesktopIsolationCore

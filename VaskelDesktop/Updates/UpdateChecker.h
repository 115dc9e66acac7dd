#pragma once

#include "Updates/UpdateResult.h"

#include <QObject>

#include <memory>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// Whether a newer build is offered to this installation. One instance, owned by the
/// application; main thread only. No catalog is fetched yet, so the result stays at its initial
/// `Checking` until something publishes another.
class UpdateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(VaskelDesktop::UpdateResult result READ result NOTIFY resultChanged)

public:
    /// A checker whose channel choice lives in `defaults` (the application passes the standard
    /// store, not the isolated one).
    explicit UpdateChecker(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                           QObject *parent = nullptr);
    ~UpdateChecker() override;

    UpdateResult result() const { return m_result; }
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults() const { return m_defaults; }

signals:
    void resultChanged(const VaskelDesktop::UpdateResult &result);

protected:
    /// Publishes `result`; emits only when it differs from the current one.
    void setResult(const UpdateResult &result);

private:
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    UpdateResult m_result;
};

} // namespace VaskelDesktop

#pragma once

#include "Updates/UpdateResult.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// Whether a newer build is offered to this installation, and whether the release catalogue
/// allows installing it from here. One instance, owned by the application; main thread only.
/// The catalogue is read through the source it is given; without one (no release catalogue is
/// served yet) a check publishes nothing and the result stays at its initial `Checking`.
class UpdateChecker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(VaskelDesktop::UpdateResult result READ result NOTIFY resultChanged)

public:
    /// What reading the catalogue gave.
    struct Evaluation
    {
        UpdateResult result;
        bool allowsCatalogInstall = true;
    };
    using CatalogSource = std::function<QCoro::Task<Evaluation>()>;

    /// A checker whose channel choice lives in `defaults` (the application passes the standard
    /// store, not the isolated one).
    explicit UpdateChecker(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                           QObject *parent = nullptr);
    ~UpdateChecker() override;

    UpdateResult result() const { return m_result; }
    /// True until a check says otherwise.
    bool allowsCatalogInstall() const { return m_allowsCatalogInstall; }
    void setCatalogSource(CatalogSource source) { m_source = std::move(source); }
    /// Reads the catalogue: `Checking` at once, then what the source gave, unless a newer check
    /// started meanwhile.
    QCoro::Task<> check();
    /// How many checks were started.
    int checksStarted() const { return m_generation; }
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults() const { return m_defaults; }

signals:
    void resultChanged(const VaskelDesktop::UpdateResult &result);
    void allowsCatalogInstallChanged(bool allows);

protected:
    /// Publishes `result`; emits only when it differs from the current one.
    void setResult(const UpdateResult &result);

private:
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    UpdateResult m_result;
    bool m_allowsCatalogInstall = true;
    CatalogSource m_source;
    int m_generation = 0;
};

} // namespace VaskelDesktop

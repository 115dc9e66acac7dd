#include "Updates/UpdateChecker.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QPointer>

namespace VaskelDesktop {

UpdateChecker::UpdateChecker(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                             QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults))
{}

UpdateChecker::~UpdateChecker() = default;

QCoro::Task<> UpdateChecker::check()
{
    const int generation = ++m_generation;
    if (!m_source)
        co_return;
    setResult(UpdateResult::checking());
    QPointer self(this);
    const Evaluation evaluation = co_await m_source();
    if (!self || generation != m_generation)
        co_return;
    if (m_allowsCatalogInstall != evaluation.allowsCatalogInstall) {
        m_allowsCatalogInstall = evaluation.allowsCatalogInstall;
        emit allowsCatalogInstallChanged(m_allowsCatalogInstall);
    }
    setResult(evaluation.result);
}

void UpdateChecker::setResult(const UpdateResult &result)
{
    if (m_result == result)
        return;
    m_result = result;
    emit resultChanged(result);
}

} // namespace VaskelDesktop

#include "moc_UpdateChecker.cpp"

#include "Updates/UpdateChecker.h"

#include <DesktopIsolationCore/Defaults.h>

namespace VaskelDesktop {

UpdateChecker::UpdateChecker(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                             QObject *parent)
    : QObject(parent), m_defaults(std::move(defaults))
{}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::setResult(const UpdateResult &result)
{
    if (m_result == result)
        return;
    m_result = result;
    emit resultChanged(result);
}

} // namespace VaskelDesktop

#include "moc_UpdateChecker.cpp"

/*
 * Builds the errors of failed system calls and service steps, and compares errors by value down
 * the chain of wrapped causes.
 */
#include "InstallError.h"

#include <cstring>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DaemonProvision {

InstallError InstallError::posix(int errnum, const QString &operation, const QString &path)
{
    return {Domain::Posix, errnum,
            operation + u' ' + path + u": "_s + QString::fromLocal8Bit(std::strerror(errnum)), path,
            nullptr};
}

InstallError InstallError::service(const QString &description, int code)
{
    return {Domain::Service, code, description, {}, nullptr};
}

bool InstallError::operator==(const InstallError &other) const
{
    if (domain != other.domain || code != other.code || description != other.description ||
        path != other.path || bool(underlying) != bool(other.underlying))
        return false;
    // Here both pointers are set or both are null, so testing one covers both dereferences.
    return !underlying || *underlying == *other.underlying;
}

} // namespace DaemonProvisionCore::DaemonProvision

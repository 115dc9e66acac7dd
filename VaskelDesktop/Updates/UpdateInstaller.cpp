#include "Updates/UpdateInstaller.h"

namespace VaskelDesktop {

UpdateInstaller::UpdateInstaller(QObject *parent) : QObject(parent) {}

} // namespace VaskelDesktop

#include "moc_UpdateInstaller.cpp"

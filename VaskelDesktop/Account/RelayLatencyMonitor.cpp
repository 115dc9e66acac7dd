#include "Account/RelayLatencyMonitor.h"

namespace VaskelDesktop {

RelayLatencyMonitor::RelayLatencyMonitor(QObject *parent) : QObject(parent) {}

} // namespace VaskelDesktop

#include "moc_RelayLatencyMonitor.cpp"

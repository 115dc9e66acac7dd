#pragma once

#include <QObject>

namespace VaskelDesktop {

/// Installs an offered update; installs nothing yet. One instance, owned by the application;
/// main thread only.
class UpdateInstaller : public QObject
{
    Q_OBJECT

public:
    explicit UpdateInstaller(QObject *parent = nullptr);
};

} // namespace VaskelDesktop

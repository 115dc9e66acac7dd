#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// The layered surface a view sits on; backdrops and containers enclose what they hold.
enum class SurfacePlaneRole { Backdrop, Container, Row, Raised };

namespace SurfacePlanes {

/// "backdrop", "container", "row", "raised".
QString rawValue(SurfacePlaneRole role);
/// The role of exactly one of the four raw values; absent for any other text.
std::optional<SurfacePlaneRole> role(const QString &raw);
/// The chain a scope of `role` hands to its content: backdrops and containers are appended,
/// rows and raised elements leave it as it is.
QList<SurfacePlaneRole> chain(const QList<SurfacePlaneRole> &enclosing, SurfacePlaneRole role);

} // namespace SurfacePlanes

} // namespace VaskelDesktop

/*
 * Turns plane roles into their text and back, and extends the list of planes that enclose a view.
 * The text is spelled once, in a switch, and the reverse lookup compares against that switch's
 * results, so the two directions cannot disagree.
 */
#include "MainWindow/SurfacePlanes.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop::SurfacePlanes {

QString rawValue(SurfacePlaneRole role)
{
    switch (role) {
    case SurfacePlaneRole::Backdrop:
        return u"backdrop"_s;
    case SurfacePlaneRole::Container:
        return u"container"_s;
    case SurfacePlaneRole::Row:
        return u"row"_s;
    case SurfacePlaneRole::Raised:
        return u"raised"_s;
    }
    return {};
}

std::optional<SurfacePlaneRole> role(const QString &raw)
{
    // A new role has to be listed here as well, or its own text would parse to nothing.
    for (const SurfacePlaneRole each : {SurfacePlaneRole::Backdrop, SurfacePlaneRole::Container,
                                        SurfacePlaneRole::Row, SurfacePlaneRole::Raised}) {
        if (rawValue(each) == raw)
            return each;
    }
    return std::nullopt;
}

QList<SurfacePlaneRole> chain(const QList<SurfacePlaneRole> &enclosing, SurfacePlaneRole role)
{
    QList<SurfacePlaneRole> result = enclosing;
    if (role == SurfacePlaneRole::Backdrop || role == SurfacePlaneRole::Container)
        result.append(role);
    return result;
}

} // namespace VaskelDesktop::SurfacePlanes

/*
 * Keeps a fixed list in a function-local static, so callers share one read-only instance.
 */
#include "SharedUI/CoreSkillIDs.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

const QStringList &coreSkillIDs()
{
    static const QStringList ids{u"agent-ask"_s, u"plimsor-await"_s, u"send-file"_s,
                                 u"task-board"_s};
    return ids;
}

} // namespace VaskelDesktop

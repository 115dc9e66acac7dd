/*
 * Turns each failure a control call can return into one sentence of text. `describe` visits the
 * variant and asks whichever alternative it holds, which either stores its text or builds it here.
 */
#include "ControlPlaneError.h"

using namespace Qt::StringLiterals;

namespace ControlPlaneCore {

QString ControlPlaneError::description() const
{
    switch (kind) {
    case Kind::RequestFailed:
        return text;
    case Kind::Timeout:
        return u"request timed out: "_s + text;
    case Kind::ProtocolError:
        return u"protocol error: "_s + text;
    }
    // Reached only when `kind` holds a value outside the enumerators, since each case above
    // returns.
    return text;
}

QString RequestCancelled::description() const
{
    return u"cancelled"_s;
}

QString ControlRuntimeInfoError::description() const
{
    return u"This daemon does not support runtime-info; protocol compatibility is unknown."_s;
}

QString InputDeliveryUnknown::description() const
{
    return u"Terminal input delivery unknown. Check the terminal before typing it again."_s;
}

QString describe(const ControlError &error)
{
    return std::visit(
        [](const auto &value) -> QString {
            using T = std::decay_t<decltype(value)>;
            // These alternatives keep `description` as a data member, the others as a method; `if
            // constexpr` drops the branch that would not compile.
            if constexpr (std::is_same_v<T, ConnectionError> || std::is_same_v<T, EncodingError>)
                return value.description;
            else
                return value.description();
        },
        error);
}

} // namespace ControlPlaneCore

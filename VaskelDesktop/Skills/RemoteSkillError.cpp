/*
 * Builds the error text by choosing a sentence for the code and inserting the payload unchanged.
 */
#include "Skills/RemoteSkillError.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

QString RemoteSkillError::message() const
{
    switch (code) {
    case Code::InvalidSlug:
        return u"Invalid skill slug \""_s + payload + u"\"."_s;
    case Code::InvalidDeepLink:
        return u"Invalid Brivane skill deep link: "_s + payload;
    }
    // Reached only when `code` holds a value outside the enumerators.
    return payload;
}

} // namespace VaskelDesktop

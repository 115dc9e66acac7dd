#pragma once

#include "SharedUI/LanguageManager.h"

#include <QString>

namespace VaskelDesktop {

/// A fixed English text or its Simplified Chinese twin, by the app language setting (the twin
/// only when Simplified Chinese is chosen explicitly).
inline QString fixedText(const QString &english, const QString &chinese)
{
    return LanguageManager::shared().selectedLanguage() == AppLanguage::ChineseSimplified
               ? chinese
               : english;
}

} // namespace VaskelDesktop

#pragma once

#include <QStringView>

namespace BrivaneCore {

/// `text` without the spaces and tabs at either end (other white space stays), as tool output
/// and token file lines are read.
QStringView trimmedSpacesAndTabs(QStringView text);

} // namespace BrivaneCore

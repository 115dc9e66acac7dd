#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace VaskelDesktop {

/// The header of a settings section: an optional symbol, the title and an optional subtitle.
class SettingsSectionHeader : public QWidget
{
    Q_OBJECT

public:
    SettingsSectionHeader(const QString &title, const std::optional<QString> &systemImage,
                          const std::optional<QString> &subtitle, std::optional<QColor> tint,
                          QWidget *parent = nullptr);
};

} // namespace VaskelDesktop

#pragma once

#include "SharedUI/SharedIcon.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace VaskelDesktop {

/// One icon in a square of `size` points: the shared icon's artwork in its own colours when
/// one is given (the system name is then ignored), else the system symbol in the foreground
/// colour, else nothing. Decorative: hidden from accessibility. Main thread.
class SharedIconView : public QWidget
{
    Q_OBJECT

public:
    SharedIconView(std::optional<SharedIcon::Icon> icon, const std::optional<QString> &systemName,
                   qreal size, QWidget *parent = nullptr);

    std::optional<SharedIcon::Icon> icon() const { return m_icon; }
    std::optional<QString> systemName() const { return m_systemName; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<SharedIcon::Icon> m_icon;
    std::optional<QString> m_systemName;
    qreal m_size;
};

/// A title beside the 14-point icon of a system symbol name: the shared icon that stands for
/// it, else the symbol itself. The title is shown as given. Main thread.
class SharedIconLabel : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kIconSize = 14;

    SharedIconLabel(const QString &title, const QString &systemName, QWidget *parent = nullptr);

    SharedIconView *iconView() const { return m_icon; }
    QLabel *titleLabel() const { return m_title; }

private:
    SharedIconView *m_icon;
    QLabel *m_title;
};

} // namespace VaskelDesktop

#pragma once

#include <QWidget>

namespace VaskelDesktop {

/// A square symbol of the shared icon set in the widget's text colour; blank for a name the set
/// does not hold. Hidden from accessibility.
class SurfaceSymbol : public QWidget
{
    Q_OBJECT

public:
    SurfaceSymbol(const QString &name, int size, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    void setTint(const QColor &tint);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    QColor m_tint;
};

} // namespace VaskelDesktop

#pragma once

#include <QLabel>
#include <QStringList>

namespace BrivaneUI {

/// A plain-text label that shows at most `lineLimit` lines, the last one cut at its tail with
/// "…" when more text would follow; a limit of 0 wraps without a limit. `text()` stays the whole
/// text, as does its accessible name.
class LineLimitedLabel : public QLabel
{
    Q_OBJECT

public:
    LineLimitedLabel(const QString &text, int lineLimit, QWidget *parent = nullptr);

    int lineLimit() const { return m_lineLimit; }
    void setLineLimit(int lineLimit);

    /// The lines drawn when the text gets `width` pixels.
    QStringList visibleLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_lineLimit = 0;
};

} // namespace BrivaneUI

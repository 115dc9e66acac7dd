#pragma once

#include "DesignTokens.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

namespace BrivaneUI {

/// The icon of a coding-agent provider, alone: the provider's image when the application ships
/// one, else the "sparkles" symbol, in a `size` × `size` square. Loaded images keep their own
/// colours; the symbol takes the agent's tint when `tinted` and the kind has one, else the
/// primary ink. Decoration only (callers leave it out of the accessibility tree); takes no
/// clicks. Main thread.
class ProviderIconView : public QWidget
{
    Q_OBJECT

public:
    /// Where the provider images live: `<root>/<asset>.png`, then
    /// `<root>/<asset>.imageset/<asset>.svg`.
    static constexpr auto kDefaultResourceRoot = ":/BrivaneUI/providers";

    /// `kind`: an agent kind's raw value, its display label or an agent id.
    ProviderIconView(const QString &kind, double size, bool tinted, QWidget *parent = nullptr);

    QString kind() const { return m_kind; }
    void setKind(const QString &kind);
    double iconSize() const { return m_size; }
    bool isTinted() const { return m_tinted; }

    /// The appearance; follows the palette's window colour until set.
    void setDark(bool dark);
    bool isDark() const;

    /// The provider image of `kind`, decoded once per process; a null image when the
    /// application has none (missing, empty or unreadable): then nothing is cached, so the
    /// next call tries again.
    static QImage image(const QString &kind);
    /// The agent tint of a kind text: the kind the label names (trimmed, any letter case; raw
    /// value, display label, "claude code", or the raw value followed by " manager"); none for
    /// a plain shell, an unknown tool or any other text.
    static std::optional<DesignTokens::TokenColor> tintToken(const QString &kind);

    /// The folder `image` reads; tests point it at their own files. Keeps the cache.
    static void setResourceRoot(const QString &root);
    static QString resourceRoot();
    /// How many images the process has decoded and kept.
    static int cachedImageCount();

    /// Whether the fallback symbol is drawn (no image for the kind).
    bool showsSymbol() const { return image(m_kind).isNull(); }
    /// The colour of the symbol as it is drawn now.
    QColor symbolColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_kind;
    double m_size;
    bool m_tinted;
    std::optional<bool> m_dark;
};

} // namespace BrivaneUI

/*
 * Turns the text of an agent kind or label into the name of an image asset, and draws a tinted
 * capsule around a widget supplied by the caller; the two share no state. The capsule's
 * constructor settles margins, height and size policy, and its layout then yields the size hints.
 * Painting reads just the stored tint and the two opacities, while the content widget paints
 * itself on top.
 */
#include "ProviderIconAsset.h"

#include <QHBoxLayout>
#include <QPainter>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace BrivaneUI {

QString ProviderIconAsset::name(const QString &kindOrLabel)
{
    // Spellings must be entered in lower case, because the key is lowered before an exact
    // comparison; a capital here would make the spelling unreachable.
    static const std::array<std::pair<QStringList, QString>, 10> table{{
        {{u"claude"_s, u"claude code"_s, u"claude code manager"_s}, u"ic_provider_claude"_s},
        {{u"codex"_s}, u"ic_provider_codex"_s},
        {{u"cursor"_s, u"cursor cli"_s}, u"ic_provider_cursor"_s},
        {{u"agy"_s, u"antigravity"_s}, u"ic_provider_agy"_s},
        {{u"opencode"_s}, u"ic_provider_opencode"_s},
        {{u"dshtui"_s, u"deepseek"_s, u"deepseek tui"_s}, u"ic_provider_dshtui"_s},
        {{u"pi"_s, u"pi agent"_s}, u"ic_provider_pi"_s},
        {{u"qwen"_s, u"qwen code"_s}, u"ic_provider_qwen"_s},
        {{u"codebuddy"_s}, u"ic_provider_codebuddy"_s},
        {{u"qodercli"_s, u"qoder cli"_s}, u"ic_provider_qodercli"_s},
    }};
    const QString key = kindOrLabel.trimmed().toLower();
    for (const auto &[inputs, asset] : table) {
        if (inputs.contains(key))
            return asset;
    }
    return u"ic_provider_agent"_s;
}

AgentBadgeCapsule::AgentBadgeCapsule(QColor tint, double inset, Height height,
                                     double fillOpacity, double borderOpacity, bool compressible,
                                     QWidget *content, QWidget *parent)
    : QWidget(parent), m_tint(tint), m_fillOpacity(fillOpacity), m_borderOpacity(borderOpacity),
      m_content(content)
{
    auto *row = new QHBoxLayout(this);
    row->setSpacing(3);
    const int side = qRound(inset);
    if (height.kind == Height::Kind::padded) {
        const int v = qRound(height.value);
        row->setContentsMargins(side, v, side, v);
    } else {
        row->setContentsMargins(side, 0, side, 0);
        // Starting from the content's own palette keeps its other roles; padded content skips this
        // branch and keeps its text colour too.
        QPalette palette = content->palette();
        palette.setColor(QPalette::WindowText, tint);
        palette.setColor(QPalette::Text, tint);
        content->setPalette(palette);
        setFixedHeight(qRound(height.value));
    }
    row->addWidget(content, 0, Qt::AlignVCenter);
    setSizePolicy(compressible ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize AgentBadgeCapsule::sizeHint() const
{
    return QWidget::sizeHint();
}

QSize AgentBadgeCapsule::minimumSizeHint() const
{
    // A layout may squeeze a compressible capsule down to no width, but its height stays whole; a
    // fixed one offers no room to shrink.
    if (sizePolicy().horizontalPolicy() == QSizePolicy::Fixed)
        return sizeHint();
    return {0, sizeHint().height()};
}

void AgentBadgeCapsule::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const double radius = bounds.height() / 2;
    QColor fill = m_tint;
    fill.setAlphaF(m_fillOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(bounds, radius, radius);
    QColor border = m_tint;
    border.setAlphaF(m_borderOpacity);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // A 1-wide pen is centred on its path, so half a unit inwards keeps it inside: a height of 16
    // gives a rim from 0.5 to 15.5 with radius 7.5.
    const QRectF rim = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(rim, rim.height() / 2, rim.height() / 2);
}

} // namespace BrivaneUI

#include "moc_ProviderIconAsset.cpp"

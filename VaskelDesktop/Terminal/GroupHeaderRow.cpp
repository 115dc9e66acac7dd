#include "Terminal/GroupHeaderRow.h"

#include "Terminal/SidebarChipLabel.h"
#include "Terminal/TerminalAgentAskDock.h"
#include "Terminal/TerminalSidebarMarks.h"

#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Tokens = BrivaneUI::DesignTokens;
using BrivaneUI::DesktopReadingFont;

QFont readingFont(const DesktopReadingFont &role)
{
    return role.font(BrivaneUI::DesktopTypography::shared().interfaceSize());
}

/// "chevron.right" turned about its centre by the header's angle.
class HeaderChevron : public QWidget
{
public:
    explicit HeaderChevron(const GroupHeaderRow *header) : m_header(header)
    {
        setObjectName(u"group-header-chevron"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const int side = QFontMetrics(readingFont(DesktopReadingFont::groupHeaderChevron()))
                             .height();
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        painter.translate(box.center());
        painter.rotate(m_header->chevronAngle());
        painter.translate(-box.center());
        const double inset = box.width() * 0.2;
        SharedIcon::paint(painter, box.adjusted(inset, inset, -inset, -inset), u"chevron.right"_s,
                          palette().color(QPalette::WindowText));
    }

private:
    const GroupHeaderRow *m_header;
};

bool reducedMotion(const QWidget *widget)
{
    return GlassEnvironment::flag(widget, GlassEnvironment::Key::reduceMotion);
}

} // namespace

GroupHeaderRow::GroupHeaderRow(const State &state, std::function<void()> onToggle,
                               QWidget *parent)
    : QAbstractButton(parent), m_state(state), m_onToggle(std::move(onToggle))
{
    setObjectName(u"group-header-"_s + state.id);
    setCheckable(true);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    GlassObservation::follow(this);

    auto *line = new QHBoxLayout(this);
    line->setContentsMargins(8, 0, 8, 0);
    line->setSpacing(8);
    m_chevron = new HeaderChevron(this);
    line->addWidget(m_chevron, 0, Qt::AlignVCenter);
    m_title = new SidebarChipLabel;
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setObjectName(u"group-title-"_s + state.id);
    m_title->setFont(readingFont(DesktopReadingFont::groupHeaderTitle()));
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->addWidget(m_title, 1, Qt::AlignVCenter);
    line->addSpacing(4);

    m_running = new QWidget;
    m_running->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *running = new QHBoxLayout(m_running);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(3);
    m_spinner = new SidebarRunningSpinner(state.runningCount > 0);
    m_spinner->setObjectName(u"group-running-spinner-"_s + state.id);
    running->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_count = new QLabel;
    m_count->setObjectName(u"group-running-count-"_s + state.id);
    m_count->setFont(readingFont(DesktopReadingFont::groupHeaderCount()));
    m_count->setAttribute(Qt::WA_TransparentForMouseEvents);
    running->addWidget(m_count, 0, Qt::AlignVCenter);
    line->addWidget(m_running, 0, Qt::AlignVCenter);

    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onToggle)
            m_onToggle();
    });
    apply(state, true);
}

QString GroupHeaderRow::countText(int runningCount, int count)
{
    return QString::number(runningCount) + u" / "_s + QString::number(count);
}

QString GroupHeaderRow::accessibleLabel(const State &state)
{
    return LanguageManager::localized("macos.sidebar.group_title_count")
        .arg(state.title)
        .arg(state.count);
}

QString GroupHeaderRow::accessibleValue(const State &state)
{
    return LanguageManager::localized(state.isCollapsed ? "macos.crew.collapsed"
                                                        : "macos.crew.expanded") +
           u", "_s + countText(state.runningCount, state.count);
}

void GroupHeaderRow::setState(const State &state)
{
    if (state == m_state)
        return;
    const State previous = m_state;
    m_state = state;
    apply(previous, false);
}

void GroupHeaderRow::apply(const State &previous, bool first)
{
    m_title->setText(m_state.title);
    setText(m_state.title);
    m_count->setText(countText(m_state.runningCount, m_state.count));
    m_spinner->setActive(m_state.runningCount > 0);
    setChecked(m_state.isActive);
    setAccessibleName(accessibleLabel(m_state));
    setAccessibleDescription(accessibleValue(m_state));

    // The badge of open questions: shown from one question up.
    if (m_state.pendingAskCount >= 1 &&
        (!m_badge || m_badge->count() != m_state.pendingAskCount)) {
        delete m_badge;
        m_badge = new AgentAskBadge(m_state.pendingAskCount, true);
        m_badge->setObjectName(u"group-ask-badge-"_s + m_state.id);
        m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        static_cast<QHBoxLayout *>(layout())->addWidget(m_badge, 0, Qt::AlignVCenter);
    } else if (m_state.pendingAskCount < 1 && m_badge) {
        delete m_badge;
        m_badge = nullptr;
    }

    if (m_state.isStale != previous.isStale || first) {
        if (m_state.isStale) {
            auto *dim = new QGraphicsOpacityEffect(this);
            dim->setOpacity(kStaleOpacity);
            setGraphicsEffect(dim);
        } else {
            setGraphicsEffect(nullptr);
        }
    }

    const double angle = m_state.isCollapsed ? 0 : 90;
    if (first || reducedMotion(this) || !isVisible()) {
        if (m_turn)
            m_turn->stop();
        m_chevronAngle = angle;
    } else if (m_state.isCollapsed != previous.isCollapsed) {
        if (!m_turn) {
            m_turn = new QVariantAnimation(this);
            m_turn->setDuration(kAnimationMs);
            m_turn->setEasingCurve(QEasingCurve::InOutQuad);
            connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
                m_chevronAngle = v.toDouble();
                m_chevron->update();
            });
        }
        m_turn->stop();
        m_turn->setStartValue(m_chevronAngle);
        m_turn->setEndValue(angle);
        m_turn->start();
    }
    refreshInk();
    m_chevron->update();
    update();
}

void GroupHeaderRow::refreshInk()
{
    const bool dark = GlassObservation::isDark(this);
    const QColor ink = m_state.isActive ? Tokens::Palette::fgPrimary.resolved(dark)
                                        : Tokens::secondaryContentInk(dark);
    m_title->setInk(ink);
    if (palette().color(QPalette::WindowText) == ink)
        return;
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, ink);
    colours.setColor(QPalette::ButtonText, ink);
    setPalette(colours);
}

QSize GroupHeaderRow::sizeHint() const
{
    return {QAbstractButton::sizeHint().width(), kHeight};
}

void GroupHeaderRow::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void GroupHeaderRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void GroupHeaderRow::paintEvent(QPaintEvent *)
{
    // The header's button look: a soft plate while active, hovered or pressed, stronger over a
    // wallpaper so it reads on the picture.
    const bool dark = GlassObservation::isDark(this);
    const bool onWallpaper = GlassEnvironment::flag(this, GlassEnvironment::Key::wallpaperActive);
    double strength = 0;
    if (isDown())
        strength = 0.16;
    else if (m_hovered)
        strength = 0.09;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_state.isActive) {
        QColor soft = Tokens::Palette::accentSoft.resolved(dark);
        soft.setAlphaF(onWallpaper ? 0.55 : 0.4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(soft);
        painter.drawRoundedRect(plate, 8, 8);
    }
    if (strength > 0) {
        QColor wash = Tokens::Palette::fgPrimary.resolved(dark);
        wash.setAlphaF(onWallpaper ? strength * 1.4 : strength);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawRoundedRect(plate, 8, 8);
    }
    refreshInk();
}

bool GroupHeaderRow::hitButton(const QPoint &pos) const
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    return shape.contains(QPointF(pos) + QPointF(0.5, 0.5));
}

} // namespace VaskelDesktop

#include "moc_GroupHeaderRow.cpp"

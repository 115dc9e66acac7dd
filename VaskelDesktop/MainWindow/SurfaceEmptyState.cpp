/*
 * Builds the centred column a page shows when it has nothing else to show. The widget keeps one
 * Content value and turns it into a body widget under a fixed outer layout; setContent() swaps the
 * value, and rebuild() makes the whole body again instead of editing it. Clicks go back through
 * the callbacks held in that same value.
 */
#include "MainWindow/SurfaceEmptyState.h"

#include "GlassChrome/GlassButton.h"
#include "MainWindow/SurfaceSymbol.h"
#include "SharedUI/VisibleProgressIndicator.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kPadding = 16;
// Shared by the symbol and the progress bar, which take turns in the same slot above the title.
constexpr int kIconSize = 36;
constexpr int kTitlePointSize = 15;

} // namespace

SurfaceEmptyState::SurfaceEmptyState(Content content, QWidget *parent)
    : QWidget(parent), m_content(std::move(content))
{
    // The outer layout must exist before rebuild(), which adds the body through layout().
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    rebuild();
}

void SurfaceEmptyState::setContent(Content content)
{
    m_content = std::move(content);
    rebuild();
}

void SurfaceEmptyState::rebuild()
{
    // Deleted later: a press on the old primary button may be what asked for this rebuild.
    if (m_body) {
        layout()->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    // primaryButton() must not hand out the old button, which is only hidden and awaits deletion;
    // it stays null if the new content has no action.
    m_primary = nullptr;
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setSpacing(8);
    // This stretch and the one at the end share the spare height, which centres the column
    // vertically.
    column->addStretch();

    if (m_content.showsProgress) {
        auto *progress =
            new VisibleProgressIndicator(u"SurfaceEmptyState."_s + m_content.icon, false);
        progress->setObjectName(u"SurfaceEmptyState."_s + m_content.icon);
        progress->setFixedHeight(kIconSize);
        column->addWidget(progress, 0, Qt::AlignHCenter);
    } else {
        column->addWidget(new SurfaceSymbol(m_content.icon, kIconSize), 0, Qt::AlignHCenter);
    }

    auto *title = new QLabel(m_content.title);
    title->setObjectName(u"surface-empty-title"_s);
    QFont titleFont = title->font();
    titleFont.setPointSize(kTitlePointSize);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    column->addWidget(title);

    if (!m_content.message.isEmpty()) {
        auto *message = new QLabel(m_content.message);
        message->setObjectName(u"surface-empty-message"_s);
        message->setAlignment(Qt::AlignCenter);
        message->setWordWrap(true);
        message->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(message);
    }

    for (const QString &path : m_content.paths) {
        auto *label = new QLabel;
        label->setToolTip(path);
        // A path wider than 420 pixels loses its middle, so its start and file name stay visible;
        // the tooltip keeps it whole.
        label->setText(label->fontMetrics().elidedText(path, Qt::ElideMiddle, 420));
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
    }

    if (m_content.actionTitle && m_content.action) {
        m_primary = new GlassButton(
            *m_content.actionTitle,
            GlassButton::Style{GlassButton::Kind::prominent, false, {}, true, false, false});
        m_primary->setObjectName(u"surface-empty-action"_s);
        // The callback is looked up in m_content at click time, not captured.
        connect(m_primary, &QAbstractButton::clicked, this, [this] {
            if (m_content.action)
                m_content.action();
        });
        column->addSpacing(4);
        column->addWidget(m_primary, 0, Qt::AlignHCenter);
    }

    if (m_content.secondaryTitle && m_content.secondaryAction) {
        auto *secondary = new QPushButton(*m_content.secondaryTitle);
        secondary->setObjectName(u"surface-empty-secondary"_s);
        secondary->setFlat(true);
        connect(secondary, &QAbstractButton::clicked, this, [this] {
            if (m_content.secondaryAction)
                m_content.secondaryAction();
        });
        column->addWidget(secondary, 0, Qt::AlignHCenter);
    }

    column->addStretch();
    layout()->addWidget(m_body);
}

} // namespace VaskelDesktop

#include "moc_SurfaceEmptyState.cpp"

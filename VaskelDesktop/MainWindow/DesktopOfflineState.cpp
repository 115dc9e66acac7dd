/*
 * Shows why a page is offline and offers a retry, in one of two layouts fixed at construction: a
 * banner with its own icon, text, spinner and button, or a page-filling empty state. The reason,
 * the retrying flag and the language reach the screen through refresh, which rewrites the widgets
 * from the fields. A press goes through retryTapped to runRetry, which raises the flag, awaits the
 * page's callback and lowers the flag again. The pointers of the layout not chosen stay null, so
 * code must branch on m_hasContent before using them.
 */
#include "MainWindow/DesktopOfflineState.h"

#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassButton.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "MainWindow/SurfaceSymbol.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/VisibleProgressIndicator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kBannerIconSize = 16;
constexpr int kBannerPadding = 8;
constexpr double kBannerCornerRadius = 12;

QString retryTitle()
{
    return LanguageManager::localized("board.page.retry");
}

} // namespace

DesktopOfflineState::DesktopOfflineState(DesktopOfflineReason reason, bool hasContent, Retry retry,
                                         QWidget *parent)
    : QWidget(parent), m_reason(reason), m_hasContent(hasContent), m_retry(std::move(retry))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (m_hasContent) {
        setObjectName(u"desktop-offline-banner"_s);
        auto *card = new DesktopCardSurface(DesktopCardSurface::Role::reading);
        card->setCornerRadius(kBannerCornerRadius);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(kBannerPadding, kBannerPadding, kBannerPadding, kBannerPadding);
        row->setSpacing(8);
        m_icon = new SurfaceSymbol({}, kBannerIconSize);
        m_text = new QLabel;
        m_text->setWordWrap(true);
        m_progress = new VisibleProgressIndicator(u"desktop-offline-banner"_s, false);
        m_progress->setFixedSize(16, 16);
        m_button = new GlassButton(
            retryTitle(),
            GlassButton::Style{GlassButton::Kind::quiet, true, {}, false, false, false});
        m_button->setObjectName(u"desktop-offline-retry"_s);
        connect(m_button, &QAbstractButton::clicked, this, &DesktopOfflineState::retryTapped);
        row->addWidget(m_icon);
        row->addWidget(m_text, 1);
        row->addWidget(m_progress);
        row->addWidget(m_button);
        outer->addWidget(card);
    } else {
        setObjectName(u"desktop-offline-empty"_s);
        m_empty = new SurfaceEmptyState({});
        outer->addWidget(m_empty);
    }
    refresh();
}

void DesktopOfflineState::setReason(DesktopOfflineReason reason)
{
    if (m_reason == reason)
        return;
    m_reason = reason;
    refresh();
}

GlassButton *DesktopOfflineState::retryButton() const
{
    return m_hasContent ? m_button : m_empty->primaryButton();
}

void DesktopOfflineState::retryTapped()
{
    if (m_retrying)
        return;
    // The returned task is dropped: a QCoro task starts running at the call and does not need to
    // be awaited.
    runRetry();
}

QCoro::Task<> DesktopOfflineState::runRetry()
{
    // The widget may be destroyed while the retry is awaited; the guarded pointer shows this
    // before a member is touched.
    QPointer self(this);
    // Set before the first suspension, so a second press already finds it true.
    m_retrying = true;
    refresh();
    emit retryingChanged(true);
    // Without a callback the retry ends at once, still sending true and then false.
    if (m_retry)
        co_await m_retry();
    if (!self)
        co_return;
    m_retrying = false;
    refresh();
    emit retryingChanged(false);
}

void DesktopOfflineState::refresh()
{
    using namespace DesktopOfflineReasons;
    if (m_hasContent) {
        m_icon->setName(iconName(m_reason));
        m_text->setText(LanguageManager::localized(localizationKey(m_reason, u".saved"_s)));
        m_progress->setVisible(m_retrying);
        m_button->setText(retryTitle());
        m_button->setEnabled(!m_retrying);
        return;
    }
    SurfaceEmptyState::Content content;
    content.icon = iconName(m_reason);
    content.title = LanguageManager::localized(localizationKey(m_reason, u".title"_s));
    content.message = LanguageManager::localized(localizationKey(m_reason, u".body"_s));
    content.actionTitle = retryTitle();
    // While retrying the action stays empty, which takes the button away until the refresh at the
    // end of the retry.
    if (!m_retrying)
        content.action = [this] { retryTapped(); };
    content.showsProgress = m_retrying;
    m_empty->setContent(std::move(content));
}

void DesktopOfflineState::changeEvent(QEvent *event)
{
    // The widgets hold texts already translated, so a new language needs them looked up again.
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace VaskelDesktop

#include "moc_DesktopOfflineState.cpp"

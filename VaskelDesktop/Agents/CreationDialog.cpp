/*
 * Builds a card of three stacked sections and fits it to the widget it sits on, with the body
 * giving way when room is short. Show, layout-request and resize events, and resizes of the
 * watched host, lead to relayout(), which tells the rows their width, measures the sections,
 * merges the results into m_heights and places the card. The static functions hold the arithmetic
 * and keep no state; sizeHint() and relayout() both work from m_heights, so hint and card agree.
 * CreationFormRow swaps between two layouts according to the width it is told.
 */
#include "Agents/CreationDialog.h"

#include <BrivaneUI/DesignTokens.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

// Doubling before rounding gives steps of 0.5: 10.3 becomes 20.6, then 21, then 10.5.
double roundedToHalf(double value)
{
    return std::round(value * 2) / 2;
}

} // namespace

CreationDialog::CreationDialog(const QString &title, const std::optional<QString> &subtitle,
                               int width, QWidget *parent)
    : QWidget(parent), m_width(width)
{
    setObjectName(u"creation-dialog-host"_s);
    m_card = new QFrame(this);
    m_card->setObjectName(u"creation-dialog"_s);
    m_card->setAutoFillBackground(true);
    m_card->setFrameShape(QFrame::StyledPanel);
    m_card->setStyleSheet(u"#creation-dialog { border-radius: 12px; border: 1px solid palette(mid);"
                          " background: palette(base); }"_s);
    // bodyHeight() and sizeHint() count this column as two paddings and two gaps. Another section
    // or another margin here has to be matched in both.
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    m_titleBlock = new QWidget(m_card);
    m_titleBlock->setObjectName(u"creation-dialog-title"_s);
    auto *titleColumn = new QVBoxLayout(m_titleBlock);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(4);
    m_title = new QLabel(title, m_titleBlock);
    QFont heading = m_title->font();
    heading.setPixelSize(15);
    heading.setWeight(QFont::DemiBold);
    m_title->setFont(heading);
    m_title->setAccessibleName(title);
    m_subtitle = new QLabel(m_titleBlock);
    QFont small = m_subtitle->font();
    small.setPixelSize(12);
    m_subtitle->setFont(small);
    m_subtitle->setWordWrap(true);
    m_subtitle->setForegroundRole(QPalette::PlaceholderText);
    titleColumn->addWidget(m_title);
    titleColumn->addWidget(m_subtitle);
    // Needs m_subtitle to exist already. Without a subtitle the label is hidden, so the title
    // block's layout gives it no space.
    setSubtitle(subtitle);
    column->addWidget(m_titleBlock);

    m_scroll = new QScrollArea(m_card);
    m_scroll->setObjectName(u"creation-dialog-body"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With both bars off, the body keeps the whole form width, which is the width relayout()
    // measures it at.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget() below hands ownership to the scroll area.
    m_bodyInner = new QWidget;
    m_bodyInner->setAutoFillBackground(false);
    m_bodyLayout = new QVBoxLayout(m_bodyInner);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(kSpacing);
    m_bodyLayout->setAlignment(Qt::AlignTop);
    m_scroll->setWidget(m_bodyInner);
    // The scroll area paints its content's background; the card's shows through instead.
    m_bodyInner->setAutoFillBackground(false);
    m_scroll->setStyleSheet(u"QScrollArea#creation-dialog-body { background: transparent; }"_s);
    column->addWidget(m_scroll);

    m_actions = new QWidget(m_card);
    m_actions->setObjectName(u"creation-dialog-actions"_s);
    m_actionsLayout = new QHBoxLayout(m_actions);
    m_actionsLayout->setContentsMargins(0, 0, 0, 0);
    m_actionsLayout->setSpacing(8);
    column->addWidget(m_actions);
}

// The host limit is applied after the clamp and wins over kMinWidth. A preferred 900 in a host of
// 600 gives 720, then 552; a preferred 200 in a host of 300 gives 320, then 252.
int CreationDialog::cardWidth(double preferred, double hostWidth)
{
    double width = std::clamp(preferred, double(kMinWidth), double(kMaxWidth));
    if (hostWidth > 0)
        width = std::min(width, std::max(0.0, hostWidth - kHostMargin));
    return int(width);
}

double CreationDialog::bodyHeight(double hostHeight, const Heights &heights)
{
    double maxCard = kMaxHeight;
    if (hostHeight > 0)
        maxCard = std::min(double(kMaxHeight), std::max(0.0, hostHeight - kHostMargin));
    // For a host of 600 the card may be 552 high, which leaves 480 after padding and gaps. A title
    // of 40 and actions of 32 leave 408: a body of 500 is cut to that, one of 300 keeps its 300.
    double budget = maxCard - 2 * kPadding - 2 * kSpacing;
    budget -= heights.value(CreationDialogSection::Title, 0);
    budget -= heights.value(CreationDialogSection::Actions, 0);
    budget = std::max(0.0, budget);
    // An unmeasured body gets the whole budget, so before the first relayout() the dialog asks for
    // the largest height allowed, 720 without a host.
    if (!heights.contains(CreationDialogSection::Body))
        return budget;
    return std::min(budget, heights.value(CreationDialogSection::Body));
}

CreationDialog::Heights CreationDialog::mergedHeights(const Heights &stored,
                                                      const Heights &incoming, double tolerance)
{
    Heights merged = stored;
    for (auto it = incoming.cbegin(); it != incoming.cend(); ++it) {
        if (!std::isfinite(it.value()) || it.value() < 0)
            continue;
        const double rounded = roundedToHalf(it.value());
        // The rounded value is compared, not the raw one. With a stored 100 and a tolerance of
        // 0.5, 100.2 rounds to 100 and is dropped, while 100.3 rounds to 100.5 and is stored, as a
        // difference equal to the tolerance counts as a change.
        if (merged.contains(it.key()) && std::abs(merged.value(it.key()) - rounded) < tolerance)
            continue;
        merged.insert(it.key(), rounded);
    }
    return merged;
}

// Uses the dialog's own width when that is narrower than the card it would like; a width of 0
// means not laid out yet and sets no limit. A card of 480 gives 432, so rows stay side by side;
// one of 460 gives 412, which stacks them.
int CreationDialog::formWidth() const
{
    const int card = std::min(cardWidth(m_width, hostSize().width()),
                              width() > 0 ? width() : kMaxWidth);
    return std::max(0, card - 2 * kPadding);
}

void CreationDialog::setTitle(const QString &title)
{
    m_title->setText(title);
    m_title->setAccessibleName(title);
}

void CreationDialog::setSubtitle(const std::optional<QString> &subtitle)
{
    m_subtitle->setText(subtitle.value_or(QString()));
    m_subtitle->setVisible(subtitle.has_value());
}

// Zero stands for no host, which cardWidth() and bodyHeight() read as no limit.
QSize CreationDialog::hostSize() const
{
    const QWidget *host = parentWidget();
    return host ? host->size() : QSize(0, 0);
}

QSize CreationDialog::sizeHint() const
{
    const double body = bodyHeight(hostSize().height(), m_heights);
    const int height = 2 * kPadding + 2 * kSpacing +
                       int(m_heights.value(CreationDialogSection::Title, 0)) + int(body) +
                       int(m_heights.value(CreationDialogSection::Actions, 0));
    return {cardWidth(m_width, hostSize().width()), height};
}

void CreationDialog::relayout()
{
    // Setting sizes and notifying the host below can come back here through resizeEvent() or
    // eventFilter(). The flag turns those nested calls into no-ops and must be cleared on the way
    // out, or no later layout would run.
    if (m_laying)
        return;
    m_laying = true;
    const int form = formWidth();
    // Rows go first: switching between stacked and side by side changes the body height measured
    // below.
    for (CreationFormRow *row : m_card->findChildren<CreationFormRow *>())
        row->setAvailableWidth(form);
    Heights measured;
    // The subtitle wraps, so the height depends on the width. heightForWidth() gives no positive
    // value when the block has no such dependency, and the size hint serves then.
    measured.insert(CreationDialogSection::Title,
                    m_titleBlock->heightForWidth(form) > 0 ? m_titleBlock->heightForWidth(form)
                                                           : m_titleBlock->sizeHint().height());
    const int body = m_bodyInner->hasHeightForWidth() ? m_bodyInner->heightForWidth(form)
                                                      : m_bodyInner->sizeHint().height();
    measured.insert(CreationDialogSection::Body, body);
    measured.insert(CreationDialogSection::Actions, m_actions->sizeHint().height());
    const Heights merged = mergedHeights(m_heights, measured, kTolerance);
    if (merged != m_heights) {
        m_heights = merged;
        updateGeometry();
    }
    // Reads the merged heights, as sizeHint() does next, so m_heights must be updated before this
    // point.
    m_scroll->setFixedHeight(int(bodyHeight(hostSize().height(), m_heights)));
    const QSize hint = sizeHint();
    const int cardW = std::min(hint.width(), width());
    // The card never outgrows the dialog's current area; a height of 0 means the dialog has no
    // size yet, and the hint is used alone.
    const int cardH = std::min(hint.height(), height() > 0 ? height() : hint.height());
    m_card->setGeometry((width() - cardW) / 2, std::max(0, (height() - cardH) / 2), cardW, cardH);
    if (QWidget *layer = parentWidget(); layer && height() != hint.height()) {
        // The modal layer places its content by its size hint: have it place the card again.
        QResizeEvent resize(layer->size(), layer->size());
        QCoreApplication::sendEvent(layer, &resize);
    }
    m_laying = false;
}

// Key presses arrive here when the focused child has left them unhandled. With no button, or a
// disabled one, the key takes the normal route.
void CreationDialog::keyPressEvent(QKeyEvent *event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && m_returnButton && m_returnButton->isEnabled()) {
        event->accept();
        m_returnButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The queued call belongs to the target widget, so Qt drops it if that widget is destroyed first.
void CreationDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The modal layer takes the focus once its content is shown: move it on afterwards.
    if (m_initialFocus)
        QMetaObject::invokeMethod(m_initialFocus, qOverload<>(&QWidget::setFocus),
                                  Qt::QueuedConnection);
}

bool CreationDialog::event(QEvent *event)
{
    switch (event->type()) {
    // Moves the resize filter from the old host to the new one. m_watchedHost is a QPointer, so a
    // host that is already gone is skipped.
    case QEvent::ParentChange:
        if (m_watchedHost)
            m_watchedHost->removeEventFilter(this);
        m_watchedHost = parentWidget();
        if (m_watchedHost)
            m_watchedHost->installEventFilter(this);
        break;
    case QEvent::Show:
    case QEvent::LayoutRequest:
        relayout();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Filters run before the host handles its own resize, and the event is passed on so that it still
// does.
bool CreationDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedHost && event->type() == QEvent::Resize)
        relayout();
    return QWidget::eventFilter(watched, event);
}

void CreationDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

CreationFormRow::CreationFormRow(const QString &label, QWidget *content, QWidget *parent)
    : QWidget(parent), m_label(new QLabel(label, this)), m_content(content)
{
    content->setParent(this);
    m_label->setFixedWidth(kLabelWidth);
    m_label->setWordWrap(true);
    // The unlimited width gives the row its first layout, side by side, which stays until a
    // dialog's relayout() says otherwise.
    setAvailableWidth(std::numeric_limits<int>::max());
}

void CreationFormRow::setLabelText(const QString &text)
{
    m_label->setText(text);
}

// The limit itself counts as wide enough: 419 stacks, 420 does not. The layout() test lets the
// first call through even though m_stacked already matches.
void CreationFormRow::setAvailableWidth(int availableWidth)
{
    const bool stacked = availableWidth < kStackBelow;
    if (layout() && stacked == m_stacked)
        return;
    m_stacked = stacked;
    // A widget takes a new layout only once the old one is gone. Deleting a layout leaves its
    // widgets alive, so label and content are simply added again.
    delete layout();
    QBoxLayout *box = stacked ? static_cast<QBoxLayout *>(new QVBoxLayout(this))
                              : static_cast<QBoxLayout *>(new QHBoxLayout(this));
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(stacked ? 4 : 8);
    if (stacked) {
        // Lifts the fixed width of the side-by-side form, so the label can use the full row.
        m_label->setMinimumWidth(0);
        m_label->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_label->setFixedWidth(kLabelWidth);
    }
    box->addWidget(m_label);
    box->addWidget(m_content, 1);
}

} // namespace VaskelDesktop

#include "moc_CreationDialog.cpp"

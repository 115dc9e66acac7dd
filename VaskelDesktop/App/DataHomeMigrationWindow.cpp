/*
 * Builds one fixed-size dialog in three variants; the kind given at construction settles its
 * height, busy bar and button for good. The constructor stacks all content on a single card frame
 * that fills the dialog. A click on the button reaches runAction(), which either hands the stored
 * paths to the stored reveal callback or ends the dialog. The card, title and message colours are
 * resolved once, while the window is built.
 */
#include "App/DataHomeMigrationWindow.h"

#include <BrivaneUI/DesignTokens.h>

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Tokens = BrivaneUI::DesignTokens;

constexpr int kIconSize = 40;
constexpr int kMargin = 24;
constexpr int kSpacing = 10;

void revealInFileManager(const QStringList &paths)
{
    for (const QString &path : paths)
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool isDark(const QWidget *widget)
{
    // Lightness runs from 0 to 255, so 128 splits it in the middle: a window colour of #202020
    // gives 32 and counts as dark, #f0f0f0 gives 240 and counts as light.
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

QLabel *centredLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

DataHomeMigrationWindow::DataHomeMigrationWindow(Kind kind, const QString &title,
                                                 const QString &message, const QStringList &paths,
                                                 const QString &actionTitle, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_kind(kind),
      m_paths(paths), m_reveal(revealInFileManager)
{
    setWindowTitle(title);
    setFixedSize(kWidth, kind == Kind::Conflict ? kConflictHeight : kHeight);
    const bool dark = isDark(this);

    auto *card = new QFrame(this);
    card->setObjectName(u"card"_s);
    // QLabel derives from QFrame, so without the #card selector the labels inside would get the
    // background and rounded corners too.
    card->setStyleSheet(u"QFrame#card { background: %1; border-radius: %2px; }"_s.arg(
        Tokens::Palette::bgElevated.resolved(dark).name(), QString::number(kCornerRadius)));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);
    // This stretch and the one at the end share the spare height, which keeps the content
    // vertically centred.
    layout->addStretch();

    auto *icon = new QLabel(card);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(kIconSize));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    QLabel *titleLabel = centredLabel(title, card);
    QFont titleFont = titleLabel->font();
    titleFont.setBold(true);
    // A 10 pt label font becomes a 12 pt title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    titleLabel->setFont(titleFont);
    titleLabel->setStyleSheet(u"color: %1;"_s.arg(Tokens::Palette::accent.resolved(dark).name()));
    layout->addWidget(titleLabel);

    QLabel *messageLabel = centredLabel(message, card);
    messageLabel->setStyleSheet(u"color: %1;"_s.arg(Tokens::secondaryContentInk(dark).name()));
    layout->addWidget(messageLabel);

    if (kind == Kind::Progress) {
        auto *progress = new QProgressBar(card);
        // An empty range makes QProgressBar show a busy animation instead of a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        layout->addWidget(progress);
    }
    for (const QString &path : paths) {
        QLabel *pathLabel = centredLabel(path, card);
        pathLabel->setObjectName(u"path"_s);
        pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(pathLabel);
    }
    if (kind != Kind::Progress) {
        // A progress window skips this block, so m_actionButton stays null there and callers of
        // actionButton() must expect that.
        m_actionButton = new QPushButton(actionTitle, card);
        m_actionButton->setDefault(true);
        connect(m_actionButton, &QPushButton::clicked, this, &DataHomeMigrationWindow::runAction);
        layout->addWidget(m_actionButton, 0, Qt::AlignCenter);
    }
    layout->addStretch();
}

DataHomeMigrationWindow::Kind DataHomeMigrationWindow::kind() const
{
    return m_kind;
}

QPushButton *DataHomeMigrationWindow::actionButton() const
{
    return m_actionButton;
}

// The callback must not be empty, because runAction() calls it unchecked.
void DataHomeMigrationWindow::setReveal(Reveal reveal)
{
    m_reveal = std::move(reveal);
}

void DataHomeMigrationWindow::runAction()
{
    if (m_kind == Kind::Conflict) {
        m_reveal(m_paths);
        return;
    }
    // kActionResult is 1, the same value as QDialog::Accepted, so done() also emits accepted();
    // closing the window gives Rejected, which is 0.
    done(kActionResult);
}

} // namespace VaskelDesktop

#include "moc_DataHomeMigrationWindow.cpp"

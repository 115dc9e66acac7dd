/*
 * Builds the pairing-code dialog and reports its end through one callback. Both buttons finish
 * with their own result code, so a click, Escape and closing the window meet in the finished
 * signal, where the result is reduced to Pair or Cancel. The dialog deletes itself once closed, so
 * the pointer handed to the caller is good only until then.
 */
#include "PairWithCodeDialog.h"

#include "SharedUI/LanguageManager.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// The active window, else the first visible top-level window that is not a dialog of ours.
QWidget *hostWindow()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    // Dialogs of this class are passed over here because they delete themselves on closing, and a
    // child dialog would go with its parent.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !qobject_cast<PairWithCodeDialog *>(window))
            return window;
    }
    return nullptr;
}

} // namespace

PairWithCodeDialog::PairWithCodeDialog(QWidget *parent)
    : QDialog(parent), m_message(new QLabel(LanguageManager::localized("Pair with Code"))),
      m_informative(new QLabel(LanguageManager::localized(
          "macos.status_poller.open_the_vaskel_ios_app_settings_pair_a"))),
      m_label(new QLabel), m_field(new QLineEdit),
      m_pair(new QPushButton(LanguageManager::localized("Pair"))),
      m_cancel(new QPushButton(LanguageManager::localized("Cancel")))
{
    setWindowTitle(m_message->text());
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);
    m_informative->setWordWrap(true);

    auto *accessory = new QWidget;
    accessory->setFixedSize(300, 56);
    m_label->setParent(accessory);
    m_label->setText(LanguageManager::localized("macos.status_poller.pairing_code_label"));
    // 11 points against a 13-point body: the label stays smaller than the instruction.
    QFont small = m_label->font();
    // A 13-point default font becomes 11 points; other sizes shrink in the same proportion.
    small.setPointSizeF(small.pointSizeF() * 11.0 / 13.0);
    m_label->setFont(small);
    m_label->setForegroundRole(QPalette::PlaceholderText);
    // Geometry is set after setParent, which moves a widget to (0, 0). The label fills rows 0 to
    // 16 and the field 24 to 56, together the accessory's fixed height of 56.
    m_label->setGeometry(0, 0, 300, 16);
    m_field->setParent(accessory);
    m_field->setGeometry(0, 24, 300, 32);
    m_field->setPlaceholderText(u"ABCD EFGH"_s);
    QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    code.setPointSize(22);
    code.setBold(true);
    m_field->setFont(code);
    m_field->setAlignment(Qt::AlignCenter);

    // As the default button it also answers Enter typed in the code field.
    m_pair->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_pair);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_message);
    layout->addWidget(m_informative);
    layout->addWidget(accessory);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_pair, &QPushButton::clicked, this, [this] { done(kPairResponse); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(kCancelResponse); });
    m_field->setFocus();
}

PairWithCodeDialog *PairWithCodeDialog::present(ResponseHandler handler)
{
    QWidget *host = hostWindow();
    auto *dialog = new PairWithCodeDialog(host);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The text is read while the signal is being delivered, when the dialog still exists. It is
    // passed on unchanged for Cancel too, so the handler must look at the response first.
    connect(dialog, &QDialog::finished, dialog, [dialog, handler](int result) {
        // Closing the window (or Escape) is no answer of Pair.
        const int response = result == kPairResponse ? kPairResponse : kCancelResponse;
        handler(response, dialog->codeField()->text());
    });
    // `open` makes a sheet of its parent; without one the dialog holds the whole application.
    if (host) {
        dialog->open();
    } else {
        // Modality has to be set before show, as a change on a visible window has no effect until
        // it is shown again.
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->show();
    }
    dialog->raise();
    dialog->activateWindow();
    dialog->codeField()->setFocus();
    return dialog;
}

} // namespace VaskelDesktop

#include "moc_PairWithCodeDialog.cpp"

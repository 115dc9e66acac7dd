#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace VaskelDesktop {

/// The small dialog that asks for the pairing code a phone shows: an instruction, a labelled
/// code field (focused at once) and the buttons "Pair" and "Cancel". Main thread only.
class PairWithCodeDialog : public QDialog
{
    Q_OBJECT

public:
    /// The answer of "Pair"; "Cancel" and closing answer `kCancelResponse`.
    static constexpr int kPairResponse = 1000;
    static constexpr int kCancelResponse = 1001;

    using ResponseHandler = std::function<void(int response, const QString &fieldText)>;

    explicit PairWithCodeDialog(QWidget *parent = nullptr);

    QLineEdit *codeField() const { return m_field; }
    QPushButton *pairButton() const { return m_pair; }
    QPushButton *cancelButton() const { return m_cancel; }

    /// Opens a dialog as a sheet on the active window (else the first visible window), or
    /// application-modal without one, and hands its answer and the field's text to `handler`
    /// once it closes. The dialog deletes itself after that.
    static PairWithCodeDialog *present(ResponseHandler handler);

private:
    QLabel *m_message;
    QLabel *m_informative;
    QLabel *m_label;
    QLineEdit *m_field;
    QPushButton *m_pair;
    QPushButton *m_cancel;
};

} // namespace VaskelDesktop

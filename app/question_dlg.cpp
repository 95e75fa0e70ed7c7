/*
 * A confirmation dialog whose result depends only on m_questionCancelled. OK, the cancel button,
 * Escape and the close box all pass through done, which ignores its argument. On every show,
 * FormShow loads the texts from the language tables, clears the flag and centres the dialog on the
 * primary screen.
 */
#include "app/question_dlg.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "app/form_widgets.h"
#include "core/i18n/languages.h"

namespace qm {

QuestionDlg::QuestionDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("Bestaetigung");
  setWindowTitle("Bestaetigung");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::WindowStaysOnTopHint);
  QFont captions = font();
  captions.setPointSize(8);
  setFont(captions);
  setFixedSize(658, 87);

  m_okButton = Button("ok_Button", "OK", {60, 50, 75, 25}, this);
  m_okButton->setDefault(true);
  m_cancelButton = Button("cancel_Button", "Abbrechen", {475, 50, 75, 25}, this);
  connect(m_okButton, &QPushButton::clicked, this, &QuestionDlg::ok_ButtonClick);
  connect(m_cancelButton, &QPushButton::clicked, this, &QuestionDlg::cancel_ButtonClick);

  m_status = StatusPanel({5, 10, 647, 23}, this);
}

// The argument is ignored, so an accept or reject from anywhere still maps through the flag.
void QuestionDlg::done(int) {
  QDialog::done(m_questionCancelled ? Rejected : Accepted);
}

// Routing through the cancel handler sets the flag, which is how Escape and the close box end as
// Rejected.
void QuestionDlg::reject() {
  cancel_ButtonClick();
}

void QuestionDlg::ok_ButtonClick() {
  done(Accepted);
}

void QuestionDlg::cancel_ButtonClick() {
  m_questionCancelled = true;
  done(Rejected);
}

void QuestionDlg::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void QuestionDlg::FormShow() {
  const MessageStrings& messages = Messages();
  setWindowTitle(Q(messages.MsgQuestionTitle));
  m_status->setText(Q(messages.MsgDeleteExisting));
  m_okButton->setText(Q(messages.MsgOK));
  m_cancelButton->setText(Q(messages.MsgCancel));
  // Cleared on every show, so a cancel from an earlier question does not carry over to the next
  // one.
  m_questionCancelled = false;
  // Subtracting the dialog's own centre from the screen's centre puts the dialog in the middle of
  // the available area.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

}  // namespace qm

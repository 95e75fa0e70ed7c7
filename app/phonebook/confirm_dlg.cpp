/*
 * Builds the modal dialog that asks before a phonebook entry is deleted: a framed, centred message
 * above OK, which accepts, and Cancel, which rejects. The constructor fills in German texts. Each
 * time the dialog goes from hidden to shown, setVisible first runs FormShow, which swaps in the
 * current language's texts and fixes the size again.
 */
#include "app/phonebook/confirm_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/i18n/languages.h"

namespace qm {
namespace {

// The smallest size the dialog takes. expandedTo grows each side only where the texts need more: a
// size hint of 240x70 gives 240x77.
constexpr QSize kDesignSize(209, 77);

}  // namespace

ConfirmDlg::ConfirmDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      m_loeschBestaetigung(new QLabel(QStringLiteral("Telefonbucheintrag löschen ?"), this)),
      m_okBtn(new QPushButton(QStringLiteral("OK"), this)),
      m_cancelBtn(new QPushButton(QStringLiteral("Abbrechen"), this)) {
  setObjectName(QStringLiteral("BestaetigungDlg"));
  setModal(true);
  m_loeschBestaetigung->setObjectName(QStringLiteral("LoeschBestaetigung"));
  m_loeschBestaetigung->setFrameShape(QFrame::Panel);
  m_loeschBestaetigung->setFrameShadow(QFrame::Raised);
  m_loeschBestaetigung->setAlignment(Qt::AlignCenter);
  m_okBtn->setObjectName(QStringLiteral("OKBtn"));
  m_okBtn->setDefault(true);
  m_cancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  connect(m_okBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_okBtn);
  buttons->addWidget(m_cancelBtn);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(m_loeschBestaetigung, 1);
  layout->addLayout(buttons);
  setFixedSize(kDesignSize.expandedTo(sizeHint()));
}

void ConfirmDlg::setVisible(bool visible) {
  // Only a change from hidden to shown refreshes the texts. Showing a dialog that is already
  // visible skips FormShow.
  if (visible && !isVisible()) FormShow();
  QDialog::setVisible(visible);
}

void ConfirmDlg::FormShow() {
  const MessageStrings& messages = Messages();
  setWindowTitle(QString::fromStdString(messages.MsgConfirmationTitle));
  m_loeschBestaetigung->setText(QString::fromStdString(messages.MsgDeleteEntry));
  m_okBtn->setText(QString::fromStdString(messages.MsgOK));
  m_cancelBtn->setText(QString::fromStdString(messages.MsgCancel));
  setFixedSize(kDesignSize.expandedTo(sizeHint()));
  // Every showing starts on OK, whatever was clicked the last time: Enter confirms, Escape cancels.
  m_okBtn->setDefault(true);
  m_okBtn->setFocus();
}

}  // namespace qm

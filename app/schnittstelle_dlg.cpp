/*
 * Builds the dialog for choosing interfaces. CreateControls makes and wires the fixed controls.
 * FormCreate binds the SDK library, surveys the interfaces, and for every entry creates a check
 * box in the scrollable PortBox, a hidden status label and an item in Liste. Each show loads the
 * captions from the language tables; each hide stops the blink timer and puts the faulty-ports
 * caption back. A faulty entry is marked only by red WindowText in its check box's palette, and
 * IsRed reads that colour back.
 */
#include "app/schnittstelle_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <chrono>

#include "app/error_box.h"
#include "app/form_widgets.h"
#include "core/i18n/languages.h"
#include "core/settings_file.h"

namespace qm {

namespace {

// Half of one blink: the caption is shown for 400 ms and empty for 400 ms.
constexpr auto kBlinkInterval = std::chrono::milliseconds(400);
// The x of every check box. The status labels fill the 55 pixels between kLabelLeft and this
// point.
constexpr int kEntryLeft = 60;
constexpr int kLabelLeft = 5;
constexpr int kEntryHeight = 17;

// A push button whose caption wraps onto several lines.
class WrappingButton : public QPushButton {
 public:
  WrappingButton(const QString& name, const QString& caption, const QRect& geometry,
                 QWidget* parent)
      : QPushButton(caption, parent) {
    setObjectName(name);
    setGeometry(geometry);
  }

 protected:
  // The bevel is drawn with the text cleared so the style does not paint a single-line caption.
  // The caption is then drawn word-wrapped, inset 3 pixels at the sides and 2 at the top and
  // bottom.
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    style()->drawItemText(&painter, rect().adjusted(3, 2, -3, -2),
                          Qt::AlignCenter | Qt::TextWordWrap, palette(), isEnabled(), text(),
                          QPalette::ButtonText);
  }
};

QLabel* UnderlinedLabel(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  QFont font = label->font();
  font.setUnderline(true);
  label->setFont(font);
  return label;
}

}  // namespace

SchnittstelleDlg::SchnittstelleDlg(const QString& readInterface, InterfaceDlgOptions options,
                                   QWidget* parent)
    : QDialog(parent) {
  setObjectName("SchnittstelleDlg");
  setWindowTitle(QString::fromUtf8("Schnittstelle wählen"));
  // A dialog border: a caption and a close button, nothing to minimise or maximise.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The layout is made for captions in an 8-point font, as the main window's.
  QFont captions = font();
  captions.setPointSize(8);
  setFont(captions);
  // The fixed size matches the absolute geometries given to the controls.
  setFixedSize(278, 500);
  CreateControls();
  FormCreate(readInterface, std::move(options));
}

void SchnittstelleDlg::CreateControls() {
  m_bevel1 = new QFrame(this);
  m_bevel1->setObjectName("Bevel1");
  m_bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  m_bevel1->setGeometry(8, 8, 177, 55);
  m_leseComPort = UnderlinedLabel("LeseComPort", this);
  m_leseComPort->move(25, 10);
  m_liste = new QComboBox(this);
  m_liste->setObjectName("Liste");
  m_liste->setEditable(false);
  // Only the height comes from the combo box's size hint; the width is fixed at 145.
  m_liste->setGeometry(24, 30, 145, m_liste->sizeHint().height());

  m_okBtn = Button("OKBtn", "OK", {196, 8, 75, 25}, this);
  m_okBtn->setDefault(true);
  m_cancelBtn = Button("CancelBtn", "Abbrechen", {196, 38, 75, 25}, this);
  m_alleComportsEin = new WrappingButton("alle_comports_ein", QString::fromUtf8("alle auswählen"),
                                         {195, 90, 75, 44}, this);
  m_alleComportsLoeschen = new WrappingButton(
      "alle_comports_loeschen", QString::fromUtf8("Auswahl löschen"), {195, 140, 75, 44}, this);
  m_fehlerhafteComports =
      new WrappingButton("fehlerhafte_comports", QString::fromUtf8("fehlerhafte Ports auswählen"),
                         {195, 190, 75, 44}, this);

  m_timer1 = new QTimer(this);
  m_timer1->setObjectName("Timer1");
  m_timer1->setInterval(kBlinkInterval);

  // OK and Cancel only close the dialog. The checked boxes and Liste's text stay in place for the
  // caller to read.
  connect(m_okBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_alleComportsEin, &QPushButton::clicked, this,
          &SchnittstelleDlg::alle_comports_einClick);
  connect(m_alleComportsLoeschen, &QPushButton::clicked, this,
          &SchnittstelleDlg::alle_comports_loeschenClick);
  connect(m_fehlerhafteComports, &QPushButton::clicked, this,
          &SchnittstelleDlg::fehlerhafte_comportsClick);
  connect(m_timer1, &QTimer::timeout, this, &SchnittstelleDlg::Timer1Timer);
}

void SchnittstelleDlg::FormCreate(const QString& readInterface, InterfaceDlgOptions options) {
  // A binding passed in options takes the place of the program's own. The library name is set
  // before SurveyInterfaces runs.
  VexoSdkExpl& sdk = options.sdk ? *options.sdk : ProgramSdk();
  sdk.SetLibraryName(options.sdkLibrary);

  m_portBox = new QScrollArea(this);
  m_portBox->setObjectName("PortBox");
  m_portBox->setGeometry(9, 65, 176, 411);
  // The area gets no parent here; it is created so the entries can be added to it first, and
  // setWidget below hands it to the scroll area.
  m_portBoxArea = new QWidget;
  m_schreibeComPort = UnderlinedLabel("SchreibeComPort", m_portBoxArea);
  m_schreibeComPort->setGeometry(35, 3, 141, 13);

  const InterfaceSurvey survey =
      SurveyInterfaces(sdk, SerialPortMap::Load(ProgramFolder()), options.highestComPort);
  m_entries = survey.entries;
  for (const InterfaceEntry& entry : m_entries) CreateEntry(entry);
  // The index given by PreselectedEntry matches Liste only because CreateEntry adds one item per
  // entry, in m_entries order. An index of -1 leaves Liste blank, and ReadInterface then returns
  // an empty text.
  if (const auto preselected = PreselectedEntry(m_entries, readInterface.toStdString()))
    m_liste->setCurrentIndex(static_cast<int>(*preselected));
  else
    m_liste->setCurrentIndex(-1);

  // QRect right() and bottom() are one less than the true edge, hence the +1. Example: a last box
  // with bottom 100 makes the area 104 high, leaving 4 pixels below it. The width is never less
  // than the viewport's.
  int width = m_portBox->viewport()->width();
  int height = m_schreibeComPort->geometry().bottom() + 1;
  for (QCheckBox* box : m_entryBoxes) {
    width = std::max(width, box->geometry().right() + 1);
    height = std::max(height, box->geometry().bottom() + 4);
  }
  // The area is sized before it is handed over, and the scroll area scrolls over that size.
  m_portBoxArea->resize(width, height);
  m_portBox->setWidget(m_portBoxArea);

  // The program goes on with the COM ports when the library lacks a name.
  if (!survey.bindingFailure.empty()) ShowStandardError(parentWidget(), Q(survey.bindingFailure));
}

void SchnittstelleDlg::CreateEntry(const InterfaceEntry& entry) {
  const QString name = Q(entry.name);
  auto* box = new QCheckBox(name, m_portBoxArea);
  box->setObjectName(name);
  // The "Tag" property keeps the entry's row on its check box.
  box->setProperty("Tag", entry.row);
  box->setToolTip(Q(entry.hint));
  // The width comes from the size hint so the whole caption shows; this width is what widens the
  // area in FormCreate.
  box->setGeometry(kEntryLeft, entry.Top(), box->sizeHint().width(), kEntryHeight);
  m_entryBoxes.append(box);

  auto* label = new QLabel(m_portBoxArea);
  // StatusLabel looks the label up by the entry's name plus "Label", among the direct children of
  // the area only. The lookup finds it only while LabelName yields that same name.
  label->setObjectName(Q(entry.LabelName()));
  label->setGeometry(kLabelLeft, entry.Top(), kEntryLeft - kLabelLeft, kEntryHeight);
  // The label starts disabled and hidden.
  label->setEnabled(false);
  label->hide();

  m_liste->addItem(name);
}

QLabel* SchnittstelleDlg::StatusLabel(const QString& entryName) const {
  return m_portBoxArea->findChild<QLabel*>(entryName + "Label", Qt::FindDirectChildrenOnly);
}

QString SchnittstelleDlg::ReadInterface() const {
  return m_liste->currentText();
}

void SchnittstelleDlg::SetFaulty(QCheckBox* entry, bool faulty) {
  QPalette palette = entry->palette();
  // Clearing the mark copies the parent's WindowText colour back. IsRed compares against pure red
  // exactly, so any other colour counts as not faulty.
  palette.setColor(
      QPalette::WindowText,
      faulty ? QColor(Qt::red) : entry->parentWidget()->palette().color(QPalette::WindowText));
  entry->setPalette(palette);
}

bool SchnittstelleDlg::IsRed(const QCheckBox* entry) {
  return entry->palette().color(QPalette::WindowText) == QColor(Qt::red);
}

QCheckBox* SchnittstelleDlg::FirstFaultyEntry() const {
  for (QCheckBox* box : m_entryBoxes)
    if (box->isChecked() && IsRed(box)) return box;
  return nullptr;
}

void SchnittstelleDlg::StartBlinking() {
  m_timer1->start();
}

QString SchnittstelleDlg::FaultyPortsText() const {
  return Q(Messages().MsgSelectFaulty);
}

void SchnittstelleDlg::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void SchnittstelleDlg::hideEvent(QHideEvent* event) {
  FormHide();
  QDialog::hideEvent(event);
}

void SchnittstelleDlg::FormShow() {
  const MessageStrings& messages = Messages();
  m_leseComPort->setText(Q(messages.MsgReadOperation));
  m_leseComPort->adjustSize();
  m_schreibeComPort->setText(Q(messages.MsgWriteOperation));
  m_okBtn->setText(Q(messages.MsgOK));
  m_cancelBtn->setText(Q(messages.MsgCancel));
  m_alleComportsEin->setText(Q(messages.MsgSelectAll));
  m_alleComportsLoeschen->setText(Q(messages.MsgDeleteAll));
  m_fehlerhafteComports->setText(FaultyPortsText());
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// FormClose and FormHide: closing a dialog hides it.
void SchnittstelleDlg::FormHide() {
  m_timer1->stop();
  // The caption is restored because the timer may have stopped during its empty phase.
  m_fehlerhafteComports->setText(FaultyPortsText());
}

void SchnittstelleDlg::alle_comports_einClick() {
  for (QCheckBox* box : m_entryBoxes) box->setChecked(true);
  // Stopping the blink here also needs the caption restored, for the same reason as on hide.
  m_timer1->stop();
  m_fehlerhafteComports->setText(FaultyPortsText());
}

void SchnittstelleDlg::alle_comports_loeschenClick() {
  for (QCheckBox* box : m_entryBoxes) box->setChecked(false);
  m_timer1->stop();
  m_fehlerhafteComports->setText(FaultyPortsText());
}

void SchnittstelleDlg::fehlerhafte_comportsClick() {
  // Checks exactly the red boxes and unchecks all others. The blink is left as it is.
  for (QCheckBox* box : m_entryBoxes) box->setChecked(IsRed(box));
}

void SchnittstelleDlg::Timer1Timer() {
  // Toggles on the current text: an empty caption gets its text back, and a shown one is cleared.
  m_fehlerhafteComports->setText(m_fehlerhafteComports->text().isEmpty() ? FaultyPortsText()
                                                                         : QString());
}

}  // namespace qm

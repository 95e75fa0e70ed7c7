/*
 * A row of nine tool buttons that drive a PhonebookModel. A press goes through Click, which checks
 * the model and the button's enabled state, asks the optional before-action hook, and lets Perform
 * call the matching model method. A UserError from the model is shown in the standard error box,
 * and the acted signal is then not sent. UpdateButtons works out the enabled state from the
 * model's open table, row count, current row and editing flag, and it runs after construction,
 * after SetModel and on every current-row change or reset of the model.
 */
#include "app/phonebook/phonebook_navigator.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

#include "app/error_box.h"
#include "app/phonebook/phonebook_model.h"
#include "core/i18n/user_error.h"
#include "core/table_store.h"

namespace qm {
namespace {

using Button = PhonebookNavigator::Button;

// The widget's size: 306 split over nine buttons gives each one 34 pixels.
constexpr QSize kNavigatorSize(306, 33);
constexpr int kGlyphSize = 16;

// The buttons speak through their glyphs only: the navigator has no texts in the language tables.
constexpr std::array<const char*, PhonebookNavigator::kButtonCount> kButtonNames{
    "First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel"};

QPolygonF Triangle(QPointF a, QPointF b, QPointF c) {
  return QPolygonF({a, b, c});
}

// The glyphs of the classic navigator, drawn so they need no font and no image files.
QIcon Glyph(Button button, const QColor& color) {
  QPixmap pixmap(kGlyphSize, kGlyphSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  // Mirror triangles. First and Last shift them one pixel away from their bars, so each tip stops
  // one pixel short of its bar.
  const QPolygonF left = Triangle({11, 3}, {11, 13}, {5, 8});
  const QPolygonF right = Triangle({5, 3}, {5, 13}, {11, 8});
  switch (button) {
    case Button::First:
      painter.drawRect(QRectF(3, 3, 2, 10));
      painter.drawPolygon(left.translated(1, 0));
      break;
    case Button::Prior:
      painter.drawPolygon(left);
      break;
    case Button::Next:
      painter.drawPolygon(right);
      break;
    case Button::Last:
      painter.drawPolygon(right.translated(-1, 0));
      painter.drawRect(QRectF(11, 3, 2, 10));
      break;
    case Button::Insert:
      painter.drawRect(QRectF(3, 7, 10, 2));
      painter.drawRect(QRectF(7, 3, 2, 10));
      break;
    case Button::Delete:
      painter.drawRect(QRectF(3, 7, 10, 2));
      break;
    case Button::Edit:
      painter.drawPolygon(Triangle({3, 11}, {13, 11}, {8, 4}));
      break;
    case Button::Post: {
      // Post and Cancel are stroked with a 2-pixel pen. Post clears the brush so that its open
      // tick path is not filled in as a triangle.
      painter.setPen(QPen(color, 2));
      painter.setBrush(Qt::NoBrush);
      QPainterPath tick({3, 8});
      tick.lineTo(6.5, 11.5);
      tick.lineTo(13, 4);
      painter.drawPath(tick);
      break;
    }
    case Button::Cancel:
      painter.setPen(QPen(color, 2));
      painter.drawLine(QPointF(4, 4), QPointF(12, 12));
      painter.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
  }
  return QIcon(pixmap);
}

}  // namespace

PhonebookNavigator::PhonebookNavigator(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TBNavigator"));
  resize(kNavigatorSize);
  // Integer division: 306 / 9 = 34 exactly; any remainder would be left as empty space on the
  // right.
  const int width = kNavigatorSize.width() / kButtonCount;
  for (int i = 0; i < kButtonCount; ++i) {
    const auto which = static_cast<Button>(i);
    auto* button = new QToolButton(this);
    button->setObjectName(QString::fromLatin1(kButtonNames[i]));
    // The glyph colour is read from the palette once, when the button is built.
    button->setIcon(Glyph(which, palette().color(QPalette::ButtonText)));
    button->setIconSize({kGlyphSize, kGlyphSize});
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(i * width, 0, width, kNavigatorSize.height());
    // The lambda captures this button's own Button value. Because the navigator is the
    // connection's context, the connection ends when the navigator is destroyed.
    connect(button, &QToolButton::clicked, this, [this, which] { Click(which); });
    m_buttons[i] = button;
  }
  // With no model yet, every one of the nine buttons comes out disabled.
  UpdateButtons();
}

void PhonebookNavigator::SetModel(PhonebookModel* model) {
  // Drops every connection from the previous model to this navigator, so a replaced model no
  // longer updates the buttons.
  if (m_model) disconnect(m_model, nullptr, this, nullptr);
  m_model = model;
  if (m_model) {
    connect(m_model, &PhonebookModel::currentRowChanged, this, &PhonebookNavigator::UpdateButtons);
    connect(m_model, &QAbstractItemModel::modelReset, this, &PhonebookNavigator::UpdateButtons);
  }
  // Also runs for a null model, which disables all buttons.
  UpdateButtons();
}

void PhonebookNavigator::SetBeforeAction(std::function<bool(Button)> beforeAction) {
  m_beforeAction = std::move(beforeAction);
}

QToolButton* PhonebookNavigator::button(Button which) const {
  // The Button values 0 to 8 index m_buttons directly, in the enum's order.
  return m_buttons[static_cast<int>(which)];
}

void PhonebookNavigator::Click(Button which) {
  // The enabled check also applies to calls of Click made from code, not only to clicks.
  if (!m_model || !button(which)->isEnabled()) return;
  // A hook that returns false stops everything: no action, no error box and no acted signal.
  if (m_beforeAction && !m_beforeAction(which)) return;
  try {
    Perform(which);
  } catch (const UserError& error) {
    ShowStandardError(this, error);
    return;
  }
  emit acted(which);
}

void PhonebookNavigator::Perform(Button which) {
  switch (which) {
    case Button::First:
      m_model->First();
      break;
    case Button::Prior:
      m_model->Prior();
      break;
    case Button::Next:
      m_model->Next();
      break;
    case Button::Last:
      m_model->Last();
      break;
    case Button::Insert:
      m_model->InsertRow();
      break;
    case Button::Delete:
      m_model->DeleteRow();
      break;
    case Button::Edit:
      m_model->EditRow();
      break;
    case Button::Post:
      m_model->PostRow();
      break;
    case Button::Cancel:
      m_model->CancelRow();
      break;
  }
}

// Example with 5 rows: at row 0, First and Prior are off while Next and Last are on; at row 4 it
// is the other way round. With rows but current -1, all four movement buttons are off, yet Delete
// and Edit are on. Insert stays on while editing.
void PhonebookNavigator::UpdateButtons() {
  // A null model, a missing table or a closed table all count as inactive.
  const bool active = m_model && m_model->table() && m_model->table()->IsOpen();
  const int rows = active ? m_model->rowCount() : 0;
  const int current = active ? m_model->CurrentRow() : -1;
  const bool editing = active && m_model->IsEditing();
  const auto enable = [this](Button which, bool on) { button(which)->setEnabled(on); };
  enable(Button::First, current > 0);
  enable(Button::Prior, current > 0);
  enable(Button::Next, current >= 0 && current < rows - 1);
  enable(Button::Last, current >= 0 && current < rows - 1);
  enable(Button::Insert, active);
  enable(Button::Delete, rows > 0);
  enable(Button::Edit, rows > 0 && !editing);
  enable(Button::Post, editing);
  enable(Button::Cancel, editing);
}

}  // namespace qm

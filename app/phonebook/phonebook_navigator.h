#pragma once

// TBNavigator: the nine buttons of the classic data navigator (no Refresh) on the phonebook.
// Its buttons take no focus, so that pressing one leaves the grid's cell and editor where they are.

#include <QWidget>
#include <array>
#include <functional>

class QToolButton;

namespace qm {

class PhonebookModel;

class PhonebookNavigator : public QWidget {
  Q_OBJECT

 public:
  // Each button's objectName is its name here ("First" ... "Cancel").
  enum class Button { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel };
  static constexpr int kButtonCount = 9;

  explicit PhonebookNavigator(QWidget* parent = nullptr);

  void SetModel(PhonebookModel* model);
  // TBNavigatorBeforeAction: runs before every button's action; false cancels it silently.
  void SetBeforeAction(std::function<bool(Button)> beforeAction);
  // What pressing the button does; nothing while it is disabled.
  void Click(Button button);
  QToolButton* button(Button button) const;

 signals:
  // After a button's action has been done.
  void acted(Button button);

 private:
  void Perform(Button button);
  void UpdateButtons();

  PhonebookModel* m_model = nullptr;
  std::function<bool(Button)> m_beforeAction;
  std::array<QToolButton*, kButtonCount> m_buttons{};
};

}  // namespace qm

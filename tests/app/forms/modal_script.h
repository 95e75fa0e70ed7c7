#pragma once

// Answers the modal windows a handler opens, so that a test drives New, Open and the message
// boxes without blocking: each step names the window by objectName and says what to do with it.

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace qm::test {

class ModalScript {
 public:
  using Action = std::function<void(QDialog*)>;

  ModalScript() {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(5);
  }
  ~ModalScript() {
    EXPECT_TRUE(m_steps.empty()) << "expected window did not appear: "
                                 << m_steps.front().first.toStdString();
  }

  ModalScript& Then(const QString& name, Action action) {
    m_steps.emplace_back(name, std::move(action));
    return *this;
  }
  // Message boxes are closed with OK and their texts kept.
  ModalScript& ThenBox(const QString& name) {
    return Then(name, [](QDialog* box) { box->accept(); });
  }
  // A window that comes and goes by itself, as the status window that a worker closes.
  ModalScript& Ignoring(const QString& name) {
    m_ignored << name;
    return *this;
  }
  const QStringList& boxTexts() const { return m_boxTexts; }

 private:
  void Poll() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible() || m_ignored.contains(dialog->objectName())) return;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) m_boxTexts << box->text();
    if (m_steps.empty() || m_steps.front().first != dialog->objectName()) {
      ADD_FAILURE() << "unexpected window " << dialog->objectName().toStdString();
      dialog->reject();
      return;
    }
    const Action action = std::move(m_steps.front().second);
    m_steps.pop_front();
    action(dialog);
  }

  QTimer m_timer;
  std::deque<std::pair<QString, Action>> m_steps;
  QStringList m_boxTexts;
  QStringList m_ignored;
};

}  // namespace qm::test

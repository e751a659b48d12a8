#pragma once
// Answers every message box as it opens and records what it said, so widget
// tests can drive flows that ask or warn.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <vector>

namespace quorvane::test {

struct Box {
  QMessageBox::Icon icon;
  QString title;
  QString text;
};

class Boxes {
 public:
  // Boxes without the given button are answered with Ok.
  explicit Boxes(QMessageBox::StandardButton answer = QMessageBox::Yes) : _answer(answer) {
    _timer.setInterval(5);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box == _last.data()) return;
      _last = box;
      seen.push_back({box->icon(), box->windowTitle(), box->text()});
      QAbstractButton* b = box->button(_answer);
      if (!b) b = box->button(QMessageBox::Ok);
      b->click();
    });
    _timer.start();
  }
  std::vector<Box> seen;

 private:
  QTimer _timer;
  QMessageBox::StandardButton _answer;
  QPointer<QMessageBox> _last;
};

}  // namespace quorvane::test

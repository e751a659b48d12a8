#pragma once
// A tab widget that lays itself out again only when something it is laid out
// from has changed. QTabWidget answers every layout request from inside its
// pages (a label's new text is one) by placing its bar and pages anew and
// repainting the whole of itself: once a second, every panel and frame of
// the page in front, behind whatever really changed.

#include <QSize>
#include <QTabWidget>

namespace quorvane {

class SteadyTabWidget : public QTabWidget {
  Q_OBJECT
 public:
  explicit SteadyTabWidget(QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;

 private:
  // What QTabWidget's layout and the size it asks of its parent depend on.
  struct Shape {
    QSize size, bar, bar_minimum, left, right, hint, minimum;
    int count = -1;
    bool operator==(const Shape&) const = default;
  };
  Shape _shape() const;
  Shape _laid_out;
};

}  // namespace quorvane

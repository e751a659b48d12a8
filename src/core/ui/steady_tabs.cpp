#include "core/ui/steady_tabs.h"

#include <QEvent>
#include <QTabBar>

namespace quorvane {

SteadyTabWidget::SteadyTabWidget(QWidget* parent) : QTabWidget(parent) {}

SteadyTabWidget::Shape SteadyTabWidget::_shape() const {
  auto hint_of = [](const QWidget* w) { return w && w->isVisible() ? w->sizeHint() : QSize(); };
  return {size(),
          tabBar()->sizeHint(),
          tabBar()->minimumSizeHint(),
          hint_of(cornerWidget(Qt::TopLeftCorner)),
          hint_of(cornerWidget(Qt::TopRightCorner)),
          sizeHint(),
          minimumSizeHint(),
          count()};
}

bool SteadyTabWidget::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) {
    const Shape now = _shape();
    // Nothing to place anew and no other size to ask for: skip the relayout
    // and its repaint of everything.
    if (now == _laid_out) return QWidget::event(event);
    _laid_out = now;
  }
  return QTabWidget::event(event);
}

}  // namespace quorvane

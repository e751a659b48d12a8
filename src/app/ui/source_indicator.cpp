#include "app/ui/source_indicator.h"

#include <QHBoxLayout>
#include <QLabel>

#include "core/palette.h"
#include "core/ui/style.h"

namespace quorvane {

QString source_colour(net::FeedSource source) {
  switch (source) {
    case net::FeedSource::sim:
      return C_YELLOW;
    case net::FeedSource::live:
      return C_GREEN;
    case net::FeedSource::replay:
      // Fixed, not the accent: an accent set to green or yellow would read as
      // another source.
      return DEFAULT_ACCENT;
    case net::FeedSource::unknown:
      break;
  }
  return C_DIM;
}

QString level_colour(net::FeedLevel level) {
  switch (level) {
    case net::FeedLevel::up:
      return C_GREEN;
    case net::FeedLevel::pending:
      return C_YELLOW;
    case net::FeedLevel::down:
      break;
  }
  return C_RED;
}

SourceIndicator::SourceIndicator(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);
  _badge = new QLabel;
  row->addWidget(_badge);
  row->addSpacing(4);
  for (int i = 0; i < 4; ++i) {
    auto* dot = new QLabel(QStringLiteral("●"));
    dot->hide();
    _dots.push_back(dot);
    row->addWidget(dot);
  }
  hide();
}

void SourceIndicator::update_status(const net::FeedStatus& status) {
  const QString text = net::source_badge_text(status.source);
  if (text.isEmpty()) {
    hide();
    return;
  }
  const QString colour = source_colour(status.source);
  _badge->setText(text);
  _badge->setAccessibleName(text);
  _badge->setToolTip(net::source_badge_tip(status.source));
  set_sheet(_badge, QStringLiteral("QLabel{color:%1;background:transparent;border:1px solid %1;"
                                   "border-radius:3px;padding:0px 5px;font-size:9pt;font-weight:bold;}")
                        .arg(colour));
  // The simulation has no venues; a replay shows the connections it recorded.
  const bool venues = status.source != net::FeedSource::sim;
  for (size_t i = 0; i < _dots.size(); ++i) {
    QLabel* dot = _dots[i];
    if (!venues || i >= status.venues.size()) {
      dot->hide();
      continue;
    }
    const net::VenueFeed& v = status.venues[i];
    const QString about = net::venue_dot_text(v);
    dot->setToolTip(about);
    dot->setAccessibleName(about);
    set_sheet(
        dot,
        QStringLiteral("QLabel{color:%1;background:transparent;font-size:9pt;}").arg(level_colour(v.level)));
    dot->show();
  }
  show();
}

}  // namespace quorvane

#include "recording/ui/local_data_tab.h"

#include "core/gui_post.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPen>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/locales.h"
#include "core/text.h"
#include "core/ui/style.h"
#include "plot/ui/plot_widget.h"
#include "recording/data_logger.h"
#include "recording/replay.h"

namespace quorvane {

namespace {

QString plain_button_style() {
  return QStringLiteral(
             "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 4px 8px; "
             "border-radius: 4px; }")
      .arg(C_PANEL, C_TEXT, C_BORDER);
}

constexpr size_t SERIES_COUNT = 9;

const ReplaySeries& series_at(size_t i) {
  if (i < 3) return LocalDataTab::SPREAD_SERIES[i];
  if (i < 6) return LocalDataTab::FR_SERIES[i - 3];
  return LocalDataTab::OBI_SERIES[i - 6];
}

}  // namespace

// What the charts draw of one file, computed away from the GUI thread.
struct ReplayData {
  size_t rows = 0;
  QVector<double> x;
  std::array<QVector<double>, SERIES_COUNT> y;  // in table order; empty when no number at all
};

namespace {

ReplayData replay_data(const CsvRows& rows) {
  ReplayData d;
  d.rows = rows.size();
  const std::vector<double> x = replay_x(rows);
  d.x = QVector<double>(x.begin(), x.end());
  for (size_t i = 0; i < SERIES_COUNT; ++i) {
    const std::vector<double> y = replay_y(rows, series_at(i).column);
    if (std::any_of(y.begin(), y.end(), [](double v) { return !std::isnan(v); }))
      d.y[i] = QVector<double>(y.begin(), y.end());
  }
  return d;
}

void draw(PlotWidget* pw, const ReplayData& d, size_t first) {
  pw->clear_series();
  bool drawn = false;
  for (size_t i = first; i < first + 3; ++i) {
    if (d.y[i].isEmpty()) continue;  // no line and no legend entry
    const ReplaySeries& s = series_at(i);
    QPen pen(QColor(QString::fromLatin1(s.color)));
    pen.setWidthF(1.5);
    pw->add_line(QString::fromUtf8(s.legend), pen)->set_data(d.x, d.y[i]);
    drawn = true;
  }
  // An empty legend would show as a bare box in the corner.
  pw->show_legend(drawn, QPoint(10, 10));
  pw->set_auto_range(true, true);
  pw->request_replot();
}

}  // namespace

LocalDataTab::LocalDataTab(DataLogger* logger, QWidget* parent) : QWidget(parent), _logger(logger) {
  gui_relay();  // made here, on the GUI thread
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(6);

  auto* controls = new QHBoxLayout;
  btn_toggle = new QPushButton(quorvane::tr("local_save_off"));
  btn_toggle->setCheckable(true);
  btn_toggle->setFixedWidth(190);
  btn_toggle->setStyleSheet(plain_button_style() +
                            QStringLiteral("QPushButton:checked { background: #388e3c; color: #fff; "
                                           "font-weight: bold; }"));
  connect(btn_toggle, &QPushButton::toggled, this, &LocalDataTab::_on_toggle);
  controls->addWidget(btn_toggle);

  lbl_path = new QLabel(
      quorvane::tr("local_save_path", {{"path", QString::fromStdString(_logger->BASE_DIR().string())}}));
  lbl_path->setStyleSheet(QStringLiteral("color: %1; font-size: 9px;").arg(C_DIM));
  controls->addWidget(lbl_path);
  controls->addStretch();

  btn_snap = new QPushButton(quorvane::tr("local_snapshot"));
  btn_snap->setFixedWidth(190);
  btn_snap->setStyleSheet(plain_button_style());
  connect(btn_snap, &QPushButton::clicked, this, &LocalDataTab::_snapshot);
  controls->addWidget(btn_snap);
  root->addLayout(controls);

  auto* splitter = new QSplitter(Qt::Horizontal);

  auto* left = new QFrame;
  left->setStyleSheet(panel_style());
  left->setFixedWidth(240);
  auto* left_layout = new QVBoxLayout(left);
  left_layout->addWidget(lbl(quorvane::tr("local_csv_title"), 10, true));
  file_list = new QListWidget;
  file_list->setAccessibleName(quorvane::tr("local_csv_title"));
  file_list->setStyleSheet(
      QStringLiteral("QListWidget { background: %1; color: %2; border: none; font-size: 9px; }")
          .arg(C_BG, C_TEXT));
  connect(file_list, &QListWidget::itemDoubleClicked, this, &LocalDataTab::_load_selected);
  left_layout->addWidget(file_list, 1);
  auto* buttons = new QHBoxLayout;
  auto* btn_refresh = new QPushButton(quorvane::tr("local_refresh"));
  btn_open = new QPushButton(quorvane::tr("local_open"));
  for (QPushButton* b : {btn_refresh, btn_open}) {
    b->setStyleSheet(btn_style());
    buttons->addWidget(b);
  }
  connect(btn_refresh, &QPushButton::clicked, this, &LocalDataTab::_refresh_list);
  connect(btn_open, &QPushButton::clicked, this, [this] { _load_selected(file_list->currentItem()); });
  left_layout->addLayout(buttons);
  splitter->addWidget(left);

  auto* right = new QFrame;
  right->setStyleSheet(panel_style());
  auto* right_layout = new QVBoxLayout(right);
  lbl_viewer = lbl(quorvane::tr("local_viewer_hint"), 9, false, C_DIM);
  right_layout->addWidget(lbl_viewer);
  const struct {
    const char* title;
    const char* ylabel;
    PlotWidget** pw;
    int stretch;
  } charts[] = {{"local_chart_spread", "spread %", &pw_spread, 3},
                {"local_chart_fr", "FR %", &pw_fr, 2},
                {"local_chart_obi", "OBI", &pw_obi, 2}};
  for (const auto& c : charts) {
    const QString title = quorvane::tr(c.title);
    right_layout->addWidget(lbl(title, 9, true, C_BLUE()));
    *c.pw = _make_plot(QString::fromLatin1(c.ylabel), title);
    right_layout->addWidget(*c.pw, c.stretch);
  }
  splitter->addWidget(right);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({240, 1000000});  // no gap beside the fixed-width list pane
  root->addWidget(splitter, 1);

  _refresh_list();
}

PlotWidget* LocalDataTab::_make_plot(const QString& ylabel, const QString& accessible) {
  auto* pw = new PlotWidget;
  pw->setAccessibleName(accessible);
  pw->show_grid(true, true, 0.2);
  pw->set_axis_label(Axis::Y, ylabel, QColor(C_DIM));
  pw->show_legend(false, QPoint(10, 10));  // shown once a file gives it entries
  return pw;
}

void LocalDataTab::_on_toggle(bool on) {
  _logger->set_enabled(on);
  btn_toggle->setText(quorvane::tr(on ? "local_save_on" : "local_save_off"));
}

void LocalDataTab::_snapshot() {
  const SnapshotResult result = _logger->snapshot();
  if (!result.ok()) {
    QMessageBox box(QMessageBox::Warning, quorvane::tr("dlg_error"),
                    quorvane::tr("dlg_snapshot_err_msg", {{"msg", result.error}}), QMessageBox::Ok, this);
    box.exec();
    return;
  }
  QMessageBox box(QMessageBox::Information, quorvane::tr("settings_saved_title"),
                  quorvane::tr("dlg_snapshot_msg", {{"path", result.path}}), QMessageBox::Ok, this);
  box.exec();
  _refresh_list();
}

void LocalDataTab::_refresh_list() {
  file_list->clear();
  for (const LoggedFile& f : _logger->list_files()) {
    auto* item = new QListWidgetItem(f.label, file_list);
    item->setData(Qt::UserRole, QString::fromStdString(f.path));
  }
}

void LocalDataTab::_set_loading(bool on) {
  _loading = on;
  btn_open->setEnabled(!on);
  if (on)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

void LocalDataTab::_load_selected(QListWidgetItem* item) {
  if (!item || _loading) return;
  const QString path = item->data(Qt::UserRole).toString();
  if (path.isEmpty()) return;
  _set_loading(true);
  // The reader owns its copies; the result goes back through the relay and
  // reaches this tab only if it still exists.
  QPointer<LocalDataTab> self(this);
  const std::string file = path.toStdString();
  try {
    std::thread([self, file] {
      auto replay = std::make_shared<ReplayData>();
      try {
        *replay = replay_data(DataLogger::load_csv(file));
      } catch (...) {
        *replay = ReplayData();  // nothing read: told as an empty file
      }
      const QString name = QString::fromStdString(std::filesystem::path(file).filename().string());
      post_to_gui(self, [name, replay](LocalDataTab* tab) { tab->_on_loaded(name, *replay); });
    }).detach();
  } catch (...) {
    // No thread to be had: read here instead.
    _on_loaded(QString::fromStdString(std::filesystem::path(file).filename().string()),
               replay_data(DataLogger::load_csv(file)));
  }
}

void LocalDataTab::_on_loaded(const QString& file, const ReplayData& replay) {
  _set_loading(false);
  if (replay.rows == 0) {
    QMessageBox box(QMessageBox::Warning, quorvane::tr("dlg_error"), quorvane::tr("local_file_empty"),
                    QMessageBox::Ok, this);
    box.exec();
    return;
  }
  lbl_viewer->setText(quorvane::tr("local_replay_loaded",
                                   {{"n", group_thousands(std::to_string(replay.rows))}, {"file", file}}));
  _draw(replay);
}

void LocalDataTab::_plot(const CsvRows& rows) { _draw(replay_data(rows)); }

void LocalDataTab::_draw(const ReplayData& replay) {
  draw(pw_spread, replay, 0);
  draw(pw_fr, replay, 3);
  draw(pw_obi, replay, 6);
}

}  // namespace quorvane

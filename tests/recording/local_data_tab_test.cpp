/*
 * Drives LocalDataTab by its buttons and list against a real DataLogger in a temporary home, then
 * looks at its labels, plots and message boxes. Opening a list row starts a read on another
 * thread, and the result is shown once the event loop delivers it, so tests pump events until
 * loading() turns false. Because the list puts daily files first and newest on top, row 0 is
 * 20240302.csv, row 1 is 20240301.csv and row 2 is the snapshot.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <memory>

#include "core/locales.h"
#include "plot/ui/plot_widget.h"
#include "plot/ui/qcp.h"
#include "recording/data_logger.h"
#include "recording/ui/local_data_tab.h"
#include "support/message_boxes.h"
#include "support/pump.h"
#include "support/temp_home.h"

using namespace quorvane;
namespace fs = std::filesystem;

namespace {

using quorvane::test::Box;
using quorvane::test::Boxes;

// Finds a button by the text it shows, so it depends on the language in use; without a match the
// result is null.
QPushButton* button(QWidget* root, const QString& text) {
  for (auto* b : root->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Names of the lines a plot draws, in order, and whether its legend lists them.
QStringList lines(PlotWidget* pw) {
  QStringList out;
  const QCustomPlot& c = pw->inspect();
  for (int i = 0; i < c.graphCount(); ++i) out << c.graph(i)->name();
  // A legend entry left over from an earlier file would make the counts differ even where the
  // names are right.
  EXPECT_EQ(c.legend->itemCount(), c.graphCount());
  return out;
}

// Builds a recording of n rows one second apart, starting at midnight. An empty fr leaves the
// funding column without a number, and n = 0 gives just the header.
std::string rows_text(int n, const std::string& fr = "") {
  std::string out =
      "ts,spread_binance_vs_bybit,spread_binance_vs_kraken,spread_bybit_vs_kraken,"
      "hl_BTC_fr_1h,binance_obi,bybit_obi,kraken_obi\r\n";
  for (int i = 0; i < n; ++i) {
    char ts[32];
    // Splits the row number into a time of day: 999 becomes 00:16:39.
    std::snprintf(ts, sizeof ts, "2024-03-01T%02d:%02d:%02dZ", i / 3600, i / 60 % 60, i % 60);
    // bybit_obi has a gap in every third row.
    out += std::string(ts) + ",0.1,0.2,0.3," + fr + ",0.5," + (i % 3 == 1 ? "" : "0.6") + ",-0.7\r\n";
  }
  return out;
}

class LocalDataTabTest : public ::testing::Test {
 protected:
  // The files come before the tab because it fills its list when built. Their row counts differ
  // (1000, 999 and 0), so a count tells which file was read.
  void SetUp() override {
    logger = std::make_unique<DataLogger>();
    write_file(logger->history_dir() / "20240301.csv", rows_text(1000));
    write_file(logger->history_dir() / "20240302.csv", rows_text(999, "0.001"));
    write_file(logger->snapshot_dir() / "snapshot_10h00m00s.csv", rows_text(0));
    tab = std::make_unique<LocalDataTab>(logger.get());
  }
  void TearDown() override {
    // The tab goes first because it was given a plain pointer to the logger. Writers still running
    // are then waited for while the home folder exists.
    tab.reset();
    for (int i = 0; i < 2000 && DataLogger::writers_running() > 0; ++i) pump_for(5);
  }

  // Opens a row and waits for the reading thread's result to be shown.
  void open_row(int row) {
    tab->files()->setCurrentRow(row);
    button(tab.get(), "Open")->click();
    wait_loaded();
  }
  void wait_loaded() {
    // Pumping is needed and sleeping would not do: the tab leaves its loading state when this
    // thread handles the reader's result. The wait ends after ten seconds at the latest.
    pump_until([this] { return !tab->loading(); }, 10000);
    ASSERT_FALSE(tab->loading());
  }

  TempHome home;
  std::unique_ptr<DataLogger> logger;
  std::unique_ptr<LocalDataTab> tab;
};

TEST_F(LocalDataTabTest, ListShowsLabelsAndKeepsFullPaths) {
  QListWidget* list = tab->files();
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text(), "[Daily] 20240302.csv");
  // The visible label lacks the folder, so the full path travels with the item as user data.
  EXPECT_EQ(list->item(0)->data(Qt::UserRole).toString().toStdString(),
            (logger->history_dir() / "20240302.csv").string());
  EXPECT_EQ(list->item(2)->text(), "[Snapshot] snapshot_10h00m00s.csv");
  EXPECT_EQ(list->accessibleName(), "Recorded CSV Files");
  EXPECT_TRUE(tab->path_label()->text().contains(QString::fromStdString(logger->BASE_DIR().string())));

  // Files written meanwhile show after a refresh only.
  write_file(logger->history_dir() / "20240303.csv", "");
  EXPECT_EQ(list->count(), 3);
  button(tab.get(), "Refresh")->click();
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->item(0)->text(), "[Daily] 20240303.csv");
}

TEST_F(LocalDataTabTest, ToggleSwitchesRecording) {
  QPushButton* toggle = tab->toggle_button();
  EXPECT_EQ(toggle->text(), quorvane::tr("local_save_off"));
  EXPECT_FALSE(toggle->isChecked());
  toggle->click();
  EXPECT_TRUE(logger->enabled());
  EXPECT_EQ(toggle->text(), quorvane::tr("local_save_on"));
  logger->update_dash(Json::object());
  // The row is written in the background; it has to be in the file before the rows are counted
  // below.
  pump_until([] { return DataLogger::writers_running() == 0; }, 5000);
  toggle->click();
  EXPECT_FALSE(logger->enabled());
  EXPECT_EQ(toggle->text(), quorvane::tr("local_save_off"));
  // Exactly the one tick recorded while on.
  size_t rows = 0;
  for (const auto& f : logger->list_files())
    if (f.label.startsWith("[Daily]")) rows += logger->load_csv(f.path).size();
  // The two files from SetUp plus the one tick; summing over the daily files makes the test
  // independent of today's date.
  EXPECT_EQ(rows, 1000u + 999u + 1u);
}

TEST_F(LocalDataTabTest, SnapshotTellsItsPathAndRefreshesTheList) {
  // Set up before the click, so that the message box the click opens is recorded.
  Boxes boxes;
  tab->snapshot_button()->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
  EXPECT_EQ(boxes.seen[0].title, "Saved");
  EXPECT_TRUE(boxes.seen[0].text.startsWith("Snapshot saved to:\n" +
                                            QString::fromStdString(logger->snapshot_dir().string())));
  EXPECT_EQ(tab->files()->count(), 4);
}

TEST_F(LocalDataTabTest, SnapshotFailureWarnsAndLeavesTheList) {
  fs::remove_all(logger->snapshot_dir());
  write_file(logger->snapshot_dir(), "not a folder");
  write_file(logger->history_dir() / "20240303.csv", "");
  Boxes boxes;
  tab->snapshot_button()->click();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.seen[0].title, "Error");
  EXPECT_TRUE(boxes.seen[0].text.startsWith("Could not save the snapshot:\n"))
      << boxes.seen[0].text.toStdString();
  // Something must follow the fixed sentence, namely the reason for the failure.
  EXPECT_GT(boxes.seen[0].text.size(), QString("Could not save the snapshot:\n").size());
  EXPECT_EQ(tab->files()->count(), 3);
}

TEST_F(LocalDataTabTest, ReplayDrawsTheSeriesThatHaveNumbers) {
  Boxes boxes;
  open_row(1);  // 20240301.csv: 1,000 rows, funding rates all empty
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(tab->viewer_label()->text(), "Replaying 20240301.csv — 1,000 rows");
  EXPECT_EQ(lines(tab->spread_plot()), (QStringList{"BNC-BBT", "BNC-KRK", "BBT-KRK"}));
  // All the funding fields in this file are empty, so that plot gets no line at all and hides its
  // legend.
  EXPECT_EQ(lines(tab->fr_plot()), QStringList{});
  EXPECT_FALSE(tab->fr_plot()->legend_visible());
  EXPECT_EQ(lines(tab->obi_plot()), (QStringList{"BNC OBI", "BBT OBI", "KRK OBI"}));

  // x counts seconds from the first row; the bybit line has gaps, the others none.
  const QCustomPlot& obi = tab->obi_plot()->inspect();
  // Gaps are stored as NaN points and not left out: the line has all 1000 points, and the plot
  // breaks it at a NaN instead of joining the neighbours.
  ASSERT_EQ(obi.graph(1)->dataCount(), 1000);
  for (int i : {0, 1, 2, 999}) EXPECT_EQ(obi.graph(0)->data()->at(i)->key, i);
  EXPECT_TRUE(std::isnan(obi.graph(1)->data()->at(1)->value));
  EXPECT_EQ(obi.graph(1)->data()->at(2)->value, 0.6);
  EXPECT_EQ(obi.graph(2)->data()->at(1)->value, -0.7);
  EXPECT_EQ(obi.graph(0)->pen().color(), QColor("#00e676"));
  EXPECT_EQ(obi.graph(0)->pen().widthF(), 1.5);

  // A second file replaces every line and legend entry of the first.
  tab->files()->setCurrentRow(0);
  // Emitting the signal stands in for a real double click. The read has started by the time this
  // returns, but its result needs the event loop, so the busy state can be checked before waiting.
  Q_EMIT tab->files()->itemDoubleClicked(tab->files()->item(0));
  EXPECT_TRUE(tab->loading());
  EXPECT_EQ(tab->cursor().shape(), Qt::BusyCursor);
  wait_loaded();
  EXPECT_EQ(tab->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(tab->viewer_label()->text(), "Replaying 20240302.csv — 999 rows");
  EXPECT_EQ(lines(tab->spread_plot()), (QStringList{"BNC-BBT", "BNC-KRK", "BBT-KRK"}));
  EXPECT_EQ(lines(tab->fr_plot()), QStringList{"BTC FR(1h)"});
  EXPECT_TRUE(tab->fr_plot()->legend_visible());
  EXPECT_EQ(tab->spread_plot()->inspect().graph(0)->dataCount(), 999);
}

TEST_F(LocalDataTabTest, FileWithoutRowsWarnsAndKeepsTheCharts) {
  Boxes boxes;
  open_row(0);
  // Remembered after a good load, to prove that neither failure below touches what is shown.
  const QString shown = tab->viewer_label()->text();
  open_row(2);  // header only
  // The list is not refreshed, so its row still points at the deleted file. Reading it gives no
  // rows, just as the header-only file does, and leads to the same message.
  fs::remove(logger->history_dir() / "20240301.csv");
  open_row(1);  // gone since the list was filled
  ASSERT_EQ(boxes.seen.size(), 2u);
  for (const Box& b : boxes.seen) {
    EXPECT_EQ(b.icon, QMessageBox::Warning);
    EXPECT_EQ(b.title, "Error");
    EXPECT_EQ(b.text, quorvane::tr("local_file_empty"));
  }
  EXPECT_EQ(tab->viewer_label()->text(), shown);
  EXPECT_EQ(lines(tab->fr_plot()), QStringList{"BTC FR(1h)"});
}

TEST_F(LocalDataTabTest, TabGoneBeforeTheReadEndsIsLeftAlone) {
  tab->files()->setCurrentRow(0);
  button(tab.get(), "Open")->click();
  ASSERT_TRUE(tab->loading());
  // Destroys the tab while its read is still under way.
  tab.reset();
  // Running the event loop lets the late result be delivered, which is when any use of the
  // destroyed tab would happen.
  pump_for(500);  // the result arrives for no one
}

TEST_F(LocalDataTabTest, OpenWithoutCurrentItemOrPathDoesNothing) {
  Boxes boxes;
  tab->files()->setCurrentRow(-1);
  button(tab.get(), "Open")->click();
  EXPECT_FALSE(tab->loading());
  // Giving the list as parent adds the item to it. It carries no user data, so there is no path to
  // open.
  auto* bare = new QListWidgetItem("no path", tab->files());
  tab->_load_selected(bare);
  EXPECT_FALSE(tab->loading());
  // Leaves time for a late message box to appear before checking that there was none.
  pump_for(30);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(tab->viewer_label()->text(), quorvane::tr("local_viewer_hint"));
  EXPECT_EQ(tab->spread_plot()->inspect().graphCount(), 0);
}

}  // namespace

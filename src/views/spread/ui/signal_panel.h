#pragma once
// The spread tab's signal cards: one per exchange pair, showing how far each
// entry condition is from its threshold and whether the pair may enter.

#include <QFrame>
#include <QString>
#include <QWidget>
#include <map>
#include <vector>

#include "core/json_util.h"

class QLabel;

namespace quorvane {

class SignalCard : public QFrame {
  Q_OBJECT
 public:
  explicit SignalCard(const QString& pair_key, QWidget* parent = nullptr);

  // One PairSignal record; missing fields read as zero / false.
  void update_data(const Json& sig);

  struct Row {
    QLabel* value = nullptr;
    QLabel* need = nullptr;
    QFrame* outer = nullptr;
    QFrame* inner = nullptr;
  };

  const QString pair_key;
  std::map<QString, Row> rows;  // "spread", "obi_buy", "obi_sell"
  QLabel* entry_label = nullptr;
};

class SignalPanel : public QWidget {
  Q_OBJECT
 public:
  explicit SignalPanel(QWidget* parent = nullptr);

  // The PairSignal map; a card whose pair is missing keeps what it showed.
  void update_data(const Json& signals);

  SignalCard* card(const QString& pair_key) const;
  std::vector<SignalCard*> cards;  // in PAIRS order
};

}  // namespace quorvane

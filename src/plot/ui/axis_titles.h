#pragma once
// The titles of a plot's bottom and left axes, drawn by the plot layer
// instead of QCustomPlot's axis painter, with the same pixels in the same
// place: that painter lays each title out twice at every frame and draws the
// rotated one glyph path by glyph path. Here a title is drawn once over the
// plot's background and then copied in. For the plot layer's own files.

#include <QColor>
#include <QImage>
#include <QString>
#include <optional>

#include "plot/ui/qcp.h"

namespace quorvane {

class AxisTitles : public QCPLayerable {
 public:
  // On the plot's "axes" layer; `background` is the plot's own colour, over
  // which the titles lie.
  AxisTitles(QCustomPlot* plot, const QColor& background);

  // Bottom (x) and left (y) axes; a title the axis draws itself otherwise.
  void set(QCPAxis* axis, const QString& text, const QColor& colour);
  QString text(const QCPAxis* axis) const;

 protected:
  void applyDefaultAntialiasingHint(QCPPainter*) const override {}
  void draw(QCPPainter* painter) override;

 private:
  struct Title {
    QCPAxis* axis = nullptr;
    QString text;
    QColor colour;
    int height = 0;       // of the text's bounds, as the axis measures it
    int own_padding = 0;  // the axis' padding without the title
    // The kept pixels and what they were drawn for.
    struct Key {
      QString text;
      QFont font;
      QColor colour;
      QSize size;
      int dpi_x = 0, dpi_y = 0;
      int hints = 0;
      bool operator==(const Key&) const = default;
    };
    std::optional<Key> key;
    QImage pixels;
  };
  void _draw(QCPPainter* painter, Title& title);

  QColor _background;
  Title _titles[2];  // bottom, left
};

// Measuring: off, axes draw their own titles (QCustomPlot's painter). On by
// default; read when a title is set.
void set_own_axis_titles(bool on);

}  // namespace quorvane

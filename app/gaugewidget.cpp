/*
 * Draws a replication::Gauge as a bordered bar whose filled width follows percentDone, repainting
 * at once whenever the gauge calls its onRedraw hook.
 */
#include "gaugewidget.h"

#include <QPainter>

GaugeWidget::GaugeWidget(QWidget* parent) : QWidget(parent)
{
    gauge_.onRedraw = [this] { repaint(); };
}

void GaugeWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect outer = rect();
    p.fillRect(outer, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(outer.adjusted(0, 0, -1, -1));
    const QRect inner = outer.adjusted(1, 1, -1, -1);
    const int percent = gauge_.percentDone();
    // Integer arithmetic truncates: 37% of a 200-pixel inner width fills 74 pixels.
    const int filled = inner.width() * percent / 100;
    const QRect bar(inner.left(), inner.top(), filled, inner.height());
    const QString text = QString::number(percent) + QLatin1Char('%');
    p.fillRect(bar, QColor(0, 0, 128));
    // The text is white over the fill and navy over the background.
    p.setPen(QColor(0, 0, 128));
    p.drawText(inner, Qt::AlignCenter, text);
    // Clipping to the fill lets the white second pass show only over the bar, so the first, navy
    // pass stays visible elsewhere.
    p.setClipRect(bar);
    p.setPen(Qt::white);
    p.drawText(inner, Qt::AlignCenter, text);
}

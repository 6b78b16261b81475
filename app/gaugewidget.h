#pragma once

#include "replication/gauge.h"

#include <QWidget>

// A horizontal bar over a Gauge: navy fill on white, a single-line border and
// the percentage centred as "42%".
class GaugeWidget : public QWidget {
public:
    explicit GaugeWidget(QWidget* parent = nullptr);
    replication::Gauge& gauge() { return gauge_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    replication::Gauge gauge_;
};

#pragma once
#include <QWidget>

// The progress window: two item texts with their gauges, and the copy line.
class TVStatusForm : public QWidget {
    Q_OBJECT
public:
    explicit TVStatusForm(QWidget* owner);
};

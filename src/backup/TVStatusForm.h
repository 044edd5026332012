#pragma once
#include <QFrame>
#include <QLabel>
#include <QWidget>

#include "platform/widgets.h"

// The progress window: the minor status (Label3, Gauge1) above the major
// status (Label4, Gauge2), and the copy line (Label1). The main window's code
// drives it; it has no logic of its own. Closing it from its title bar only
// hides it: the main window owns it and frees it.
class TVStatusForm : public QWidget {
    Q_OBJECT
public:
    explicit TVStatusForm(QWidget* owner);

    QFrame* Panel1;
    QLabel* Label3;
    platform::TGauge* Gauge1;
    QLabel* Label4;
    platform::TGauge* Gauge2;
    QLabel* Label1;

    // Sets a label's text; the label grows with its text and never wraps, so a
    // long item text is cut off at the panel's edge.
    static void SetLabelText(QLabel* label, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

#pragma once
// The script editor: a plain text memo over a panel with the question
// "Salva modifiche ?" and its answers. The caller reads Risposta after the
// modal showing: 1 save, 7 do not save, 2 closed in any other way.
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <cstdint>

#include "platform/widgets.h"

// The memo: no wrap, both scroll bars always, out of the Tab order. A
// typed line separator (Shift+Enter) would look like a line break yet be no
// line to the loader, so it makes a real one.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class TFormEdit : public QDialog {
    Q_OBJECT
public:
    explicit TFormEdit(QWidget* owner);

    TMemo* Memo1;
    QFrame* Panel1;
    QLabel* Label1;
    platform::TSpeedButton* ButtonSi;
    platform::TSpeedButton* ButtonNo;
    platform::TSpeedButton* ButtonHelp1;

    std::int16_t Risposta = 2;

    void FormCreate();
    void ButtonSiClick();
    void ButtonNoClick();
    void ButtonHelp1Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

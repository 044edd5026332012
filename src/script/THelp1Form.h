#pragma once
// The help page: where the script must be and the instructions it knows, each
// keyword in the colour its rows have in the sequence grid.
#include <QColor>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <span>

class THelp1Form : public QDialog {
    Q_OBJECT
public:
    explicit THelp1Form(QWidget* owner);

    // One label of the page: the member it is created into, its name, place,
    // colour and font height, and its text.
    struct LabelDesign {
        QLabel* THelp1Form::*member;
        const char* name;
        int left, top;
        QColor colour;
        int pixelHeight;
        int fixedWidth;  // 0: the label sizes itself to its text
        const char16_t* text;
    };
    // Every label of the page, in reading order.
    static std::span<const LabelDesign> Design();

    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    QLabel* Label9;
    QLabel* Label10;
    QLabel* Label11;
    QLabel* Label12;
    QLabel* Label13;
    QLabel* Label14;
    QLabel* Label15;
    QLabel* Label16;
    QLabel* Label17;
    QLabel* Label18;
    QLabel* Label19;
    QLabel* Label20;
    QLabel* Label21;
    QLabel* Label22;
    QLabel* Label23;
    QLabel* Label24;
    QLabel* Label25;
    QLabel* Label26;
    QLabel* Label27;
    QLabel* Label28;
    QLabel* Label29;
    QLabel* Label30;
    QLabel* Label31;
    QLabel* Label32;
    QLabel* Label33;
    QLabel* Label34;
    QLabel* Label35;
    QLabel* Label36;
    QLabel* Label37;
    QPushButton* BitBtn1;

    void BitBtn1Click();
};

#include <unistd.h>

#include <QCloseEvent>
#include <climits>
#include <QPainter>

#include "app/TBaseMainForm.h"
#include "backup/TVStatusForm.h"
#include "platform/dialogs.h"
#include "platform/paths.h"
#include "script/script_file.h"

using platform::TSpeedButton;

namespace {
// Client area of a 640 x 480 window once its frame is taken off.
constexpr int kClientWidth = 632;
constexpr int kClientHeight = 453;

// Reports a component that cannot work; true when it can.
bool ComponentReady(platform::EngineStatus status, const char* library, const char* entry) {
    switch (status) {
        case platform::EngineStatus::Ready: return true;
        case platform::EngineStatus::LibraryMissing:
            platform::ShowWarning(std::string("Could not load ") + library + "!");
            return false;
        case platform::EngineStatus::EntryMissing:
            platform::ShowWarning(std::string("Could not load ") + entry + " function!");
            return false;
    }
    return false;
}
}  // namespace

TBaseMainForm::TBaseMainForm(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Gestione salvataggi archivi"));
    setFont(platform::DesignFont(12));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::ButtonText, Qt::black);
    pal.setColor(QPalette::Text, Qt::black);
    // Buttons disabled while an operation runs must look disabled.
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(128, 128, 128));
    setPalette(pal);
    resize(kClientWidth, kClientHeight);

    Label1 = new QLabel(QStringLiteral("Sequenza di salvataggio dati:"), this);
    platform::Place(Label1, 8, 8, 232, 12);
    ButtonEdita1 = new TSpeedButton(QStringLiteral("Edita Script"), this);
    platform::Place(ButtonEdita1, 496, 3, 121, 25);
    StringGrid1 = new platform::TStringGrid(this, 3);
    platform::Place(StringGrid1, 8, 32, 617, 385);
    StringGrid1->SetColWidths({15, 289, 289});
    StringGrid1->SetDefaultRowHeight(17);
    StringGrid1->OnDrawCell = [this](QPainter& c, int col, int row, const QRect& r) {
        StringGrid1DrawCell(c, col, row, r);
    };
    DirectoryListBox1 = new platform::TDirectoryListBox(this);
    platform::Place(DirectoryListBox1, 96, 24, 145, 17);
    ButtonEffettuaSalvataggio = new TSpeedButton(QStringLiteral("Avvia &salvataggio dati"), this);
    platform::Place(ButtonEffettuaSalvataggio, 8, 424, 225, 25);
    ButtonAvviaRecuperoDati = new TSpeedButton(QStringLiteral("Avvia &recupero dati"), this);
    platform::Place(ButtonAvviaRecuperoDati, 233, 424, 225, 25);
    ButtonChiudi = new TSpeedButton(QStringLiteral("Ch&iudi"), this);
    platform::Place(ButtonChiudi, 504, 424, 121, 25);

    connect(ButtonEdita1, &QPushButton::clicked, this, [this] { ButtonEdita1Click(); });
    connect(ButtonEffettuaSalvataggio, &QPushButton::clicked, this,
            [this] { ButtonEffettuaSalvataggioClick(); });
    connect(ButtonAvviaRecuperoDati, &QPushButton::clicked, this,
            [this] { ButtonAvviaRecuperoDatiClick(); });
    connect(ButtonChiudi, &QPushButton::clicked, this, [this] { ButtonChiudiClick(); });

    ZipFile1.wZipSubOptions = platform::ZSO_RELATIVEPATH;
    ZipFile1.Options.NoDirectoryEntriesFlag = true;
    ZipFile1.OnMajorCallback = [this](const std::string& i, int p, bool& c) { ZipFile1MajorCallback(i, p, c); };
    ZipFile1.OnMinorCallback = [this](const std::string& i, int p, bool& c) { ZipFile1MinorCallback(i, p, c); };
    UnzipFile1.OnMajorCallback = [this](const std::string& i, int p, bool& c) { UnzipFile1MajorCallback(i, p, c); };
    UnzipFile1.OnMinorCallback = [this](const std::string& i, int p, bool& c) { UnzipFile1MinorCallback(i, p, c); };

    componentsLoaded_ = ComponentReady(ZipFile1.Status(), "DZIP32.DLL", "dzip") &&
                        ComponentReady(UnzipFile1.Status(), "DUNZIP32.DLL", "dunzip");
    if (componentsLoaded_) FormCreate();
}

TBaseMainForm::~TBaseMainForm() { FormClose(); }

void TBaseMainForm::FormCreate() {
    DirectoryCorrente = platform::GetCurrentDir();
    char cwd[PATH_MAX];
    PercorsoHostScript = ::getcwd(cwd, sizeof cwd) ? ScriptHostPathIn(cwd) : std::string();
    if (DirectoryCorrente.empty() && !PercorsoHostScript.empty()) {
        // No drive holds the directory: the operator reads where the script is.
        NomeFileScript = PercorsoHostScript;
    } else {
        NomeFileScript = DirectoryCorrente + (!DirectoryCorrente.empty() && DirectoryCorrente.back() == '\\'
                                                  ? "VERMANTO.TXT"
                                                  : "\\VERMANTO.TXT");
    }
    AttivazioneDati(NomeFileScript);
    VStatusForm = new TVStatusForm(this);
}

void TBaseMainForm::ButtonChiudiClick() { close(); }

void TBaseMainForm::closeEvent(QCloseEvent* event) {
    // A running operation's progress handlers still use the progress window.
    if (OperazioneInCorso()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TBaseMainForm::FormClose() {
    delete VStatusForm;
    VStatusForm = nullptr;
}

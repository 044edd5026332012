#include <unistd.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QPainter>
#include <climits>

#include "app/TBaseMainForm.h"
#include "app/main_layout.h"
#include "app/row_colours.h"
#include "backup/TVStatusForm.h"
#include "backup/backup_rows.h"
#include "platform/dialogs.h"
#include "script/script_file.h"
#include "script/script_load.h"
#include "system/paths.h"

using platform::TSpeedButton;

namespace {
// A plain QWidget reads to assistive technology as a client area inside some
// other window; the main window is the program's frame, named by its title.
QAccessibleInterface* MainWindowAccessible(const QString&, QObject* object) {
    if (auto* form = qobject_cast<TBaseMainForm*>(object)) return new QAccessibleWidget(form, QAccessible::Window);
    // Null tells Qt to go on to its other accessibility factories, so widgets of other types keep
    // their usual interface.
    return nullptr;
}

// Reports a component that cannot work; true when it can.
bool ComponentReady(engine::EngineStatus status, const char* library, const char* entry) {
    switch (status) {
        case engine::EngineStatus::Ready: return true;
        case engine::EngineStatus::LibraryMissing:
            platform::ShowWarning(std::string("Could not load ") + library + "!");
            return false;
        case engine::EngineStatus::EntryMissing:
            platform::ShowWarning(std::string("Could not load ") + entry + " function!");
            return false;
    }
    // Reached only with a value outside the enumeration, which counts as a component that cannot
    // work.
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
    static const bool accessibleFrame = (QAccessible::installFactory(MainWindowAccessible), true);
    (void)accessibleFrame;

    Label1 = new QLabel(QStringLiteral("Sequenza di salvataggio dati:"), this);
    // The speed buttons take no focus, so only a shortcut reaches this one from
    // the keyboard; its caption is drawn as designed, without a mnemonic.
    ButtonEdita1 = new TSpeedButton(QStringLiteral("Edita Script"), this);
    ButtonEdita1->SetHiddenMnemonic(Qt::Key_E);
    StringGrid1 = new platform::TStringGrid(this, 3);
    StringGrid1->SetColWidths({15, 289, 289});
    StringGrid1->SetDefaultRowHeight(17);
    StringGrid1->OnDrawCell = [this](QPainter& c, int col, int row, const QRect& r) {
        StringGrid1DrawCell(c, col, row, r);
    };
    StringGrid1->setAccessibleName(QStringLiteral("Sequenza di salvataggio dati"));
    // The heading row stays empty on screen; the colours say what a row is.
    StringGrid1->SetAccessibleColumnNames(
        {QStringLiteral("Codice"), QStringLiteral("Istruzione"), QStringLiteral("Valore")});
    StringGrid1->AccessibleRowDescription = [this](int row) { return RowCodeMeaning(StringGrid1->Cell(0, row)); };
    DirectoryListBox1 = new platform::TDirectoryListBox(this);
    platform::Place(DirectoryListBox1, 96, 24, 145, 17);
    ButtonEffettuaSalvataggio = new TSpeedButton(QStringLiteral("Avvia &salvataggio dati"), this);
    ButtonAvviaRecuperoDati = new TSpeedButton(QStringLiteral("Avvia &recupero dati"), this);
    ButtonChiudi = new TSpeedButton(QStringLiteral("Ch&iudi"), this);
    resize(kMainFormClientSize);
    PlaceControls();

    connect(ButtonEdita1, &QPushButton::clicked, this, [this] { ButtonEdita1Click(); });
    connect(ButtonEffettuaSalvataggio, &QPushButton::clicked, this, [this] { ButtonEffettuaSalvataggioClick(); });
    connect(ButtonAvviaRecuperoDati, &QPushButton::clicked, this, [this] { ButtonAvviaRecuperoDatiClick(); });
    connect(ButtonChiudi, &QPushButton::clicked, this, [this] { ButtonChiudiClick(); });

    ConfigureBackupZip(ZipFile1);
    ZipFile1.OnMajorCallback = [this](const std::string& i, int p, bool& c) { ZipFile1MajorCallback(i, p, c); };
    ZipFile1.OnMinorCallback = [this](const std::string& i, int p, bool& c) { ZipFile1MinorCallback(i, p, c); };
    UnzipFile1.OnMajorCallback = [this](const std::string& i, int p, bool& c) { UnzipFile1MajorCallback(i, p, c); };
    UnzipFile1.OnMinorCallback = [this](const std::string& i, int p, bool& c) { UnzipFile1MinorCallback(i, p, c); };
    ZipFile1.OnQuestion = platform::ConfirmQuestion;
    UnzipFile1.OnQuestion = platform::ConfirmQuestion;

    componentsLoaded_ = ComponentReady(ZipFile1.Status(), "DZIP32.DLL", "dzip") &&
                        ComponentReady(UnzipFile1.Status(), "DUNZIP32.DLL", "dunzip");
    if (componentsLoaded_) FormCreate();
}

// After a normal close this is the second FormClose, which then finds a null pointer and does
// nothing.
TBaseMainForm::~TBaseMainForm() { FormClose(); }

void TBaseMainForm::FormCreate() {
    DirectoryCorrente = platform::GetCurrentDir();
    char cwd[PATH_MAX];
    DirectoryCorrenteHost = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    PercorsoHostScript = DirectoryCorrenteHost.empty() ? std::string() : ScriptHostPathIn(DirectoryCorrenteHost);
    // No drive holds the directory: the operator reads where the script is.
    NomeFileScript =
        DirectoryCorrente.empty() && !PercorsoHostScript.empty() ? PercorsoHostScript : ScriptPathIn(DirectoryCorrente);
    AttivazioneDati(NomeFileScript);
    VStatusForm = new TVStatusForm(this);
}

// Needs every control to exist, as it sets them without a null check. It works from the current
// size alone, so repeated calls give the same result.
void TBaseMainForm::PlaceControls() {
    const MainFormGeometry g = MainFormLayout(size());
    Label1->setGeometry(g.Label1);
    ButtonEdita1->setGeometry(g.ButtonEdita1);
    StringGrid1->setGeometry(g.StringGrid1);
    ButtonEffettuaSalvataggio->setGeometry(g.ButtonEffettuaSalvataggio);
    ButtonAvviaRecuperoDati->setGeometry(g.ButtonAvviaRecuperoDati);
    ButtonChiudi->setGeometry(g.ButtonChiudi);
    // Columns 0 and 1 keep their widths and the third takes the extra room: a client area 732
    // wide, 100 over the design, makes it 389.
    StringGrid1->SetColWidths({15, 289, g.ValueColumnWidth});
}

void TBaseMainForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceControls();
}

void TBaseMainForm::ButtonChiudiClick() { close(); }

// An ignored event leaves the window open; an accepted one comes after FormClose, so the progress
// window is gone before the main one closes.
void TBaseMainForm::closeEvent(QCloseEvent* event) {
    // A running operation's progress handlers still use the progress window.
    if (OperazioneInCorso()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

std::unique_ptr<platform::WorkspaceLock> TBaseMainForm::BloccaCartellaDiLavoro() {
    // The directory itself, as the runner started in it locks it; its Windows
    // form only when the host could not name it at start-up.
    std::string host = DirectoryCorrenteHost;
    if (host.empty()) host = platform::HostPath(DirectoryCorrente).value_or(DirectoryCorrente);
    auto lock = std::make_unique<platform::WorkspaceLock>(host);
    switch (lock->state()) {
        case platform::WorkspaceLock::State::Held: return lock;
        case platform::WorkspaceLock::State::Busy: platform::ShowMessage(platform::kWorkspaceBusy); break;
        case platform::WorkspaceLock::State::Failed:
            platform::ShowMessage("Impossibile bloccare la cartella di lavoro " +
                                  (DirectoryCorrente.empty() ? host : DirectoryCorrente) +
                                  " per l'operazione: " + lock->Error());
            break;
    }
    return nullptr;
}

void TBaseMainForm::FormClose() {
    delete VStatusForm;
    // Cleared so that a second call deletes null, which C++ allows, instead of a freed window.
    VStatusForm = nullptr;
}

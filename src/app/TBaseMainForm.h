#pragma once
// The main window: it owns everything that outlives one button press (the
// sequence grid, the zip components, the drive probe, the loader's fields)
// and every operation of the program is one of its methods. Each method is
// defined in the folder of the subsystem it belongs to.
#include <QLabel>
#include <QWidget>
#include <memory>
#include <string>

#include "backup/run_report.h"
#include "engine/TUnzipFile.h"
#include "engine/TZipFile.h"
#include "platform/string_grid.h"
#include "platform/widgets.h"
#include "script/script_line.h"
#include "system/workspace_lock.h"

class TVStatusForm;

class TBaseMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TBaseMainForm(QWidget* parent = nullptr);
    ~TBaseMainForm() override;

    // False when a zip component could not be set up: its warning box has been
    // shown, no script was loaded and the program must end with exit code 1.
    bool ComponentsLoaded() const { return componentsLoaded_; }

    // Controls and components, as designed.
    QLabel* Label1;
    platform::TSpeedButton* ButtonChiudi;
    platform::TSpeedButton* ButtonEffettuaSalvataggio;
    engine::TZipFile ZipFile1;
    platform::TSpeedButton* ButtonAvviaRecuperoDati;
    platform::TDirectoryListBox* DirectoryListBox1;
    engine::TUnzipFile UnzipFile1;
    platform::TSpeedButton* ButtonEdita1;
    platform::TStringGrid* StringGrid1;

    // State.
    std::string DirectoryCorrente;
    std::string NomeFileScript;
    // Where the script was found at start-up, on the host: what the loader and
    // the editor read and write, whether or not a drive holds that directory.
    std::string PercorsoHostScript;
    // The start-up directory as the host names it, also when no drive holds
    // it (DirectoryCorrente is empty then): the workspace the operations lock.
    std::string DirectoryCorrenteHost;
    bool PrimaRigaOccupata = false;
    std::string RigaLetta;
    std::string UltimaCartellaData;

    // The one progress window, alive from the end of FormCreate to FormClose.
    TVStatusForm* VStatusForm = nullptr;

    // --- application shell (src/app) ---
    void FormCreate();
    void StringGrid1DrawCell(QPainter& Canvas, int Col, int Row, const QRect& Rect);
    void ButtonChiudiClick();
    void FormClose();

    // --- script (src/script) ---
    void AttivazioneDati(const std::string& Path);
    bool ControlloValiditaDati();
    void ButtonEdita1Click();
    void AggiornaScript();

    // --- backup (src/backup) ---
    void ButtonEffettuaSalvataggioClick();
    // Runs the script once; returns every row that failed and, when an I/O
    // error ended the run early, that error's text. Shows no box itself,
    // except "File non trovato" for a missing file to copy into the date folder.
    BackupOutcome AvviaCompressione();
    // Copies a file; false (with the reason in *Errore) when it did not. An
    // existing destination is replaced only once the whole copy is written.
    bool CopiaFile(const std::string& Origine, const std::string& Destinazione, std::string* Errore = nullptr);
    // Creates every missing level of the path, then makes it current;
    // throws platform::EInOutError when it cannot be made current.
    void CreaPercorsoTotale(const std::string& Percorso);
    void ZipFile1MajorCallback(const std::string& szItem, int Percent, bool& DoCancel);
    void ZipFile1MinorCallback(const std::string& szItem, int Percent, bool& DoCancel);
    void UnzipFile1MajorCallback(const std::string& szItem, int Percent, bool& DoCancel);
    void UnzipFile1MinorCallback(const std::string& szItem, int Percent, bool& DoCancel);

    // Progress window operations, shared by the backup run and the restore.
    void MostraStatus();    // show it and bring it to the front
    void NascondiStatus();  // hide it; it keeps its texts and values
    void AzzeraStatus();    // progress reset: "..." and 0 on both pairs, repainted at once
    // A copy's progress: the destination and the percentage of bytes copied,
    // on both lines of the progress window; lets pending messages through.
    void StatoCopia(const std::string& Destinazione, int Percent);
    void MessaggioCopia(bool Attivo);  // copy line on ("Copia del file in corso") or off ("...")

    // --- application shell, continued (src/app) ---
    // The operation guard. The status handlers process pending events, so a
    // click queued while a zip or unzip works would otherwise start a second
    // operation inside the first one, or close the main window (and free the
    // progress window) under a running handler. Every button handler that
    // starts an operation takes the guard first and returns at once when it
    // is refused:
    //
    //     OperationGuard guard(*this);
    //     if (!guard) return;
    //
    // While a guard is held the four buttons are disabled, any further guard
    // is refused, and closing the main window is refused. The guard restores
    // the buttons' former states when it goes out of scope, exceptions
    // included. Take it in the click handler only, never in the methods it
    // calls (they would be refused by the handler's own guard).
    class OperationGuard {
    public:
        explicit OperationGuard(TBaseMainForm& form);
        ~OperationGuard();
        OperationGuard(const OperationGuard&) = delete;
        OperationGuard& operator=(const OperationGuard&) = delete;
        // False when another operation holds the guard: do nothing.
        explicit operator bool() const { return acquired_; }

    private:
        TBaseMainForm& form_;
        bool acquired_ = false;
        bool wasEnabled_[4] = {};
    };
    // True while an operation holds the guard.
    bool OperazioneInCorso() const { return operazioneInCorso_; }

    // The workspace lock for an operation that reads or writes the
    // workspace's archives or script (backup, restore, editor), taken after
    // the guard and held until the operation ends. Null, after an information
    // box saying why, when another operation (a scheduled run, another
    // window) holds the workspace or it cannot be locked.
    std::unique_ptr<platform::WorkspaceLock> BloccaCartellaDiLavoro();

    // The sequence grid's rows as plain data (index = grid row): a copy, which
    // stays as it was when taken whatever happens to the grid afterwards.
    SequenceRows RigheSequenza() const;

private:
    bool operazioneInCorso_ = false;

public:
    // --- restore (src/restore) ---
    void ButtonAvviaRecuperoDatiClick();
    // True when group N is to be processed; asks only when there are several.
    bool ConfermaRecuperoGruppo(int Gruppo, bool PiuGruppi);
    // Finds group N's rows (always set) in the restore's copy of the grid and
    // checks them, probing source drives.
    bool TestRecuperoGruppo(const SequenceRows& Righe, int Gruppo, int& PrimaRiga, int& UltimaRiga);
    // One group of the restore; the source directory carries over between groups.
    void RecuperoGruppo(const SequenceRows& Righe, int Gruppo, int Gruppi, std::string& CartellaOrigine);
    // Extracts the ticked members of the list into the source directory, in batches.
    void EstraiMembri(const std::string& Archivio, const std::string& CartellaOrigine,
                      const platform::TStringGrid& Lista);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Sets the controls' geometry for the window's present size.
    void PlaceControls();
    bool componentsLoaded_ = false;
};

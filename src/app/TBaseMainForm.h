#pragma once
// The main window: it owns everything that outlives one button press (the
// sequence grid, the zip components, the drive probe, the loader's fields)
// and every operation of the program is one of its methods. Each method is
// defined in the folder of the subsystem it belongs to.
#include <QLabel>
#include <QWidget>
#include <string>

#include "platform/TUnzipFile.h"
#include "platform/TZipFile.h"
#include "platform/string_grid.h"
#include "platform/widgets.h"
#include "restore/groups.h"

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
    platform::TZipFile ZipFile1;
    platform::TSpeedButton* ButtonAvviaRecuperoDati;
    platform::TDirectoryListBox* DirectoryListBox1;
    platform::TUnzipFile UnzipFile1;
    platform::TSpeedButton* ButtonEdita1;
    platform::TStringGrid* StringGrid1;

    // State.
    std::string DirectoryCorrente;
    std::string NomeFileScript;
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
    void AvviaCompressione();
    // Copies a file; false (with the reason in *Errore) when it did not.
    bool CopiaFile(const std::string& Origine, const std::string& Destinazione,
                   std::string* Errore = nullptr);
    void CreaPercorsoTotale(const std::string& Percorso);
    void ZipFile1MajorCallback(const std::string& szItem, int Percent, bool& DoCancel);
    void ZipFile1MinorCallback(const std::string& szItem, int Percent, bool& DoCancel);
    void UnzipFile1MajorCallback(const std::string& szItem, int Percent, bool& DoCancel);
    void UnzipFile1MinorCallback(const std::string& szItem, int Percent, bool& DoCancel);

    // --- restore (src/restore) ---
    void ButtonAvviaRecuperoDatiClick();
    // The sequence grid's rows as plain data (index = grid row).
    SequenceRows RigheSequenza() const;
    // True when group N is to be processed; asks only when there are several.
    bool ConfermaRecuperoGruppo(int Gruppo, bool PiuGruppi);
    // Finds group N's rows (always set) and checks them, probing source drives.
    bool TestRecuperoGruppo(int Gruppo, int& PrimaRiga, int& UltimaRiga);
    // One group of the restore; the source directory carries over between groups.
    void RecuperoGruppo(const SequenceRows& Righe, int Gruppo, int Gruppi, std::string& CartellaOrigine);
    // Extracts the ticked members of the list into the source directory, in batches.
    void EstraiMembri(const std::string& Archivio, const std::string& CartellaOrigine,
                      const platform::TStringGrid& Lista);
    void MostraProgressoRecupero();
    void NascondiProgressoRecupero();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool componentsLoaded_ = false;
};

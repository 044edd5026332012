/*
 * Runs a workspace's backup from the command line and turns the result into an exit code.
 * RunUnattended parses the arguments, enters the directory, takes the lock, loads and checks the
 * script, then hands the rows to RunBackupRows, whose seams print each result and collect the
 * archives written. With --verifica those archives are read back afterwards and problems join the
 * row failures. Each step before the rows can end the run early, so nothing is written until the
 * whole script has passed its check.
 */
#include "app/runner.h"

#include <unistd.h>

#include <QTime>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "backup/backup_rows.h"
#include "engine/TZipFile.h"
#include "engine/archive_verify.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/error_causes.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/workspace_lock.h"
#include "script/script_file.h"
#include "script/script_load.h"

namespace {

constexpr const char* kProgram = "vermanto-esegui";

struct RunnerOptions {
    bool quiet = false;
    bool verify = false;
    bool checkOnly = false;
    bool help = false;
    std::string directory = ".";
};

// Empty with the options, or the usage error's text.
std::optional<std::string> ParseArguments(const std::vector<std::string>& args, RunnerOptions& options) {
    // Kept apart from options.directory because its default "." could not be told from a "." that
    // was given.
    bool directoryGiven = false;
    bool optionsEnded = false;
    for (const std::string& a : args) {
        // A lone "-" is too short to be an option and names a directory, as does anything after
        // "--": "-- -x" selects the directory "-x".
        if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            if (a == "--")
                optionsEnded = true;
            else if (a == "--quiet")
                options.quiet = true;
            else if (a == "--verifica")
                options.verify = true;
            else if (a == "--solo-controllo")
                options.checkOnly = true;
            else if (a == "--help" || a == "-h")
                options.help = true;
            else
                return "opzione sconosciuta: " + a;
            continue;
        }
        if (directoryGiven) return "una sola cartella di lavoro, non anche " + a;
        options.directory = a;
        directoryGiven = true;
    }
    return std::nullopt;
}

// Byte strings (UTF-8 or Latin-1, as the script holds them) as UTF-8 lines.
void Line(std::ostream& os, const std::string& text) {
    os << platform::ToDisplay(text).toStdString() << '\n';
    // Flushed line by line so that a log shows how far a long run has come.
    os.flush();
}

void Error(std::ostream& err, const std::string& text) { Line(err, std::string(kProgram) + ": " + text); }

// A closing summary on the terminal: its heading, then every line whole (a
// log is read later, its paths must not lose their middle).
void Summary(std::ostream& os, const platform::SummaryBox& box) {
    // Without details the text is printed whole. With them only its first line is kept as a
    // heading, and the details follow in full; a text without a line break gives npos, which
    // substr takes as the whole text.
    if (box.details.empty()) {
        if (!box.text.empty()) Line(os, box.text);
        return;
    }
    Line(os, box.text.substr(0, box.text.find('\n')));
    Line(os, box.details);
}

std::string StartLine(const std::string& hostDir, const std::string& winDir) {
    const QDate day = platform::Today();
    // Ten characters and the terminating NUL fit for a four-digit year; snprintf would cut a
    // longer result.
    char date[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", day.day(), day.month(), day.year());
    return std::string("Avvio salvataggio ") + date + " " +
           QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString() + ", cartella di lavoro " + hostDir +
           " (" + winDir + ")";
}

// Used for rows carried out and for verified archives alike, for example "riga 3, K = V:
// eseguita".
std::string DoneLine(const BackupFailure& row, const std::string& result) {
    return "riga " + std::to_string(row.Row) + ", " + row.Key + " = " + row.Value + ": " + result;
}

// Keeps the hook in a function-local static, shared by the setter and RunUnattended and built on
// first use.
std::function<void()>& BeforeVerification() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

void SetBeforeVerificationForTests(std::function<void()> hook) { BeforeVerification() = std::move(hook); }

int RunUnattended(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    RunnerOptions options;
    if (const auto usage = ParseArguments(args, options)) {
        Error(err, *usage);
        Line(err,
             "Uso: vermanto-esegui [--quiet] [--verifica] [--solo-controllo] [CARTELLA]; "
             "vermanto-esegui --help per i dettagli");
        return kRunnerUsage;
    }
    // Parsing comes first, so --help together with an unknown option is still a usage error. Help
    // is printed before the directory is touched.
    if (options.help) {
        out << RunnerHelp();
        out.flush();
        return kRunnerCompleted;
    }

    // Entering the directory comes before getcwd and GetCurrentDir, which both report the
    // process's current directory and so give the workspace's host name and its drive-style name.
    if (::chdir(options.directory.c_str()) != 0) {
        Error(err, "cartella di lavoro " + options.directory + ": " + platform::ErrorCause(errno));
        return kRunnerRefused;
    }
    char cwd[PATH_MAX];
    const std::string hostDir = ::getcwd(cwd, sizeof cwd) ? cwd : options.directory;
    const std::string winDir = platform::GetCurrentDir();
    if (winDir.empty()) {
        Error(err, "cartella di lavoro " + hostDir + ": non appartiene a nessuna unità");
        return kRunnerRefused;
    }

    // A check only reads: it needs no lock, and never waits for one.
    std::optional<platform::WorkspaceLock> lock;
    if (!options.checkOnly) {
        // The optional belongs to the whole function, so the lock object outlives both the rows
        // and the verification.
        lock.emplace(hostDir);
        // Busy has its own exit code, 3, so a scheduler can tell a workspace in use from one that
        // cannot be locked, which gives 2.
        if (lock->state() == platform::WorkspaceLock::State::Busy) {
            Error(err, std::string(platform::kWorkspaceBusy) + " (" + hostDir + ")");
            return kRunnerBusy;
        }
        if (!*lock) {
            Error(err, "impossibile bloccare la cartella di lavoro: " + lock->Error());
            return kRunnerRefused;
        }
    }

    const std::string scriptPath = ScriptPathIn(winDir);
    // Read where it lies, as the window reads it; a script cut short by a read
    // error is refused: the rows after the error would silently not run.
    LoadedScript loaded = LoadScript(scriptPath, ScriptHostPathIn(hostDir));
    if (loaded.status != ScriptLoadStatus::Ok) {
        Error(err, "File di configurazione vermanto.txt non trovato!");
        // The first line is the same for every load failure; this one tells a missing script, a
        // read error and a malformed row apart, quoting the row in the last case.
        Error(err, loaded.status == ScriptLoadStatus::Missing ? scriptPath + ": file mancante o illeggibile"
                   : loaded.status == ScriptLoadStatus::ReadError
                       ? scriptPath + ": errore di lettura a metà file"
                       : scriptPath + ": riga senza \"=\", senza istruzione o senza valore: " + loaded.lastLine);
        return kRunnerRefused;
    }
    // The loaded rows are moved out, so loaded.rows must not be read after this. The result has to
    // stay unchanged during the run, because each BackupRowResult points into it.
    const SequenceRows rows = FreshGridRows(std::move(loaded.rows));
    // The probe of a window just opened in the workspace.
    platform::DriveProbe probe;
    if (!SequenceRowsValid(rows, [&probe](const std::string& p) { return probe.Enters(p); })) {
        Error(err, "Attenzione: Riscontrato errore durante il controllo di validità dei dati!");
        return kRunnerRefused;
    }
    // Stops before the zip component is created, so a check succeeds even where that component is
    // unavailable.
    if (options.checkOnly) {
        if (!options.quiet) Line(out, "Controllo di validità superato: " + scriptPath);
        return kRunnerCompleted;
    }

    engine::TZipFile zip;
    // Nobody is there to answer: every question (the next disk, replacing an
    // earlier set) is answered Cancel and kept for the row that asked it,
    // whose failure then says an operator is needed.
    std::string question;
    zip.OnQuestion = [&question](const engine::Question& q) {
        question = q.text;
        return false;
    };
    if (zip.Status() != engine::EngineStatus::Ready) {
        Error(err, "il componente di compressione non è disponibile");
        return kRunnerRefused;
    }
    ConfigureBackupZip(zip);

    if (!options.quiet) Line(out, StartLine(hostDir, winDir));
    std::vector<std::pair<BackupFailure, std::string>> written;  // the row and the archive it wrote
    BackupRowsSeams seams;
    // False means nobody saw the notice, which makes RunBackupRows count a missing file as a
    // failure of its row.
    seams.Notice = [](const std::string&) { return false; };
    // Hands the question over once and clears it, so one question explains one failure.
    // RunBackupRows also takes it at the start of each row to drop what an earlier row left.
    seams.UnansweredQuestion = [&question] { return std::exchange(question, std::string()); };
    seams.RowDone = [&](const BackupRowResult& r) {
        const BackupFailure row{r.Row, r.Line->key, r.Line->value, {}, {}};
        // An archive that left files out is recorded too, since Written is set for it beside its
        // failures; copies of archives are recorded under their own paths.
        if (!r.Written.empty()) written.push_back({row, r.Written});
        // Failures are printed even with --quiet, which silences only the lines for rows that went
        // well.
        for (const BackupFailure& f : r.Failures) Line(out, FailureLine(f, true));
        if (r.Failures.empty() && !options.quiet) Line(out, DoneLine(row, "eseguita"));
    };
    std::string lastDateFolder;
    BackupOutcome outcome = RunBackupRows(rows, zip, lastDateFolder, seams);

    // An interrupted run skips the verification and returns 2 whatever the rows before it
    // achieved; their failures are still listed.
    if (!outcome.Interruption.empty()) {
        Error(err, platform::ErrorBoxText(outcome.Interruption));
        Summary(out, InterruptionFailuresMessage(outcome.Failures));
        return kRunnerRefused;
    }

    if (options.verify) {
        if (BeforeVerification()) BeforeVerification()();
        std::set<std::string> seen;
        for (auto& [row, archive] : written) {
            // Two rows that wrote the same path leave one file there, so it is read once and the
            // result goes to the first of them.
            if (!seen.insert(archive).second) continue;
            const std::string problem = engine::VerifyArchive(archive);
            if (problem.empty()) {
                if (!options.quiet) Line(out, DoneLine(row, "verifica di " + archive + " superata"));
                continue;
            }
            // The row is bound by reference and was stored with an empty reason, which is filled
            // in here before it is printed and added to the failures.
            row.Reason = "verifica: " + problem;
            Line(out, FailureLine(row, true));
            outcome.Failures.push_back(row);
        }
    }

    Summary(out, CompletionMessage(outcome.Failures));
    // Verification problems count here like row failures, so an archive that was written but
    // cannot be read back gives 1.
    return outcome.Failures.empty() ? kRunnerCompleted : kRunnerFailures;
}

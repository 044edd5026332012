#include "app/runner.h"

#include <unistd.h>

#include <QTime>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "app/runner_log.h"
#include "app/runner_notify.h"
#include "backup/backup_rows.h"
#include "engine/TZipFile.h"
#include "engine/archive_verify.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/text.h"
#include "script/script_file.h"
#include "script/script_load.h"
#include "system/error_causes.h"
#include "system/errors.h"
#include "system/paths.h"
#include "system/stop_signals.h"
#include "system/workspace_lock.h"

namespace {

constexpr const char* kProgram = "vermanto-esegui";

struct RunnerOptions {
    bool quiet = false;
    bool verify = false;
    bool checkOnly = false;
    bool notify = false;
    bool last = false;
    bool help = false;
    std::string directory = ".";
};

// Empty with the options, or the usage error's text.
std::optional<std::string> ParseArguments(const std::vector<std::string>& args, RunnerOptions& options) {
    bool directoryGiven = false;
    bool optionsEnded = false;
    for (const std::string& a : args) {
        if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            if (a == "--")
                optionsEnded = true;
            else if (a == "--quiet")
                options.quiet = true;
            else if (a == "--verifica")
                options.verify = true;
            else if (a == "--solo-controllo")
                options.checkOnly = true;
            else if (a == "--notifica")
                options.notify = true;
            else if (a == "--ultimo")
                options.last = true;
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

// A line on the errors, after the program's name.
void ErrorLine(std::ostream& err, const std::string& text) { Line(err, std::string(kProgram) + ": " + text); }

// A run's record: what it tells the operator is also kept for its log and
// for the desktop's notification.
class RunLines {
public:
    RunLines(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    // A line on the output (the start, a row carried out).
    void Say(const std::string& text) { Line(out_, text); }
    // A row's failure, on the output among the rows.
    void Failure(const std::string& text) {
        Line(out_, text);
        Note(text);
    }
    // Why the run could not start, was refused or stopped: on the errors,
    // and part of the closing record.
    void Error(const std::string& text) {
        ErrorLine(err_, text);
        closing.push_back(text);
        Note(text);
    }
    // A closing summary on the terminal: its heading, then every line whole
    // (a log is read later, its paths must not lose their middle).
    void Summary(const platform::SummaryBox& box) {
        if (box.details.empty()) {
            if (!box.text.empty()) Closing(box.text);
            return;
        }
        Closing(box.text.substr(0, box.text.find('\n')));
        for (size_t from = 0; from <= box.details.size();) {
            const size_t end = std::min(box.details.find('\n', from), box.details.size());
            Closing(box.details.substr(from, end - from));
            from = end + 1;
        }
    }
    void Closing(const std::string& text) {
        Line(out_, text);
        closing.push_back(text);
    }

    std::vector<std::string> closing;
    std::string firstFailure;

private:
    void Note(const std::string& text) {
        if (firstFailure.empty()) firstFailure = text;
    }
    std::ostream& out_;
    std::ostream& err_;
};

std::string StartTime() {
    const QDate day = platform::Today();
    char date[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%04d", day.day(), day.month(), day.year());
    return std::string(date) + " " + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
}

std::string StartLine(const std::string& started, const std::string& hostDir, const std::string& winDir) {
    return "Avvio salvataggio " + started + ", cartella di lavoro " + hostDir + " (" + winDir + ")";
}

std::string RowText(int row, const std::string& key, const std::string& value) {
    return "riga " + std::to_string(row) + ", " + key + " = " + value;
}

std::string DoneLine(const BackupFailure& row, const std::string& result) {
    return RowText(row.Row, row.Key, row.Value) + ": " + result;
}

// A question's lines as one line of a log: each of them ends a sentence.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\n')
            line += ' ';
        else if (c != '\r')
            line += c;
    }
    return line;
}

void Progressed(const char* event) {
    if (app::seams::RunnerProgress) app::seams::RunnerProgress(event);
}

// The workspace as its record names it: the absolute path without links,
// or the text given when there is no such directory.
std::string WorkspaceKey(const std::string& directory) {
    char resolved[PATH_MAX];
    return ::realpath(directory.c_str(), resolved) ? std::string(resolved) : directory;
}

struct RunResult {
    int code = kRunnerCompleted;
    bool stopped = false;
    std::string workspace;
};

// One run, phase by phase: enter the workspace, lock it, load and check the
// script, make the zip component, run the rows, read the archives back, sum
// up. A phase that ends the run sets its exit code and answers false.
class UnattendedRun {
public:
    UnattendedRun(const RunnerOptions& options, RunLines& lines) : options_(options), lines_(lines) {
        result_.workspace = WorkspaceKey(options.directory);
    }

    RunResult Go() {
        if (!EnterWorkspace() || !LockWorkspace() || !LoadRows()) return result_;
        if (options_.checkOnly) {
            if (!options_.quiet) lines_.Say("Controllo di validità superato: " + scriptPath_);
            return result_;
        }
        if (!PrepareZip()) return result_;
        RunRows();
        if (rowStopped_) return Stopped();
        if (!outcome_.Interruption.empty()) {
            lines_.Error(platform::ErrorBoxText(outcome_.Interruption));
            lines_.Summary(InterruptionFailuresMessage(outcome_.Failures));
            Refused(kRunnerRefused);
            return result_;
        }
        if (options_.verify && !VerifyWritten()) return Stopped();
        lines_.Summary(CompletionMessage(outcome_.Failures, outcome_.Notes));
        result_.code = outcome_.Failures.empty() ? kRunnerCompleted : kRunnerFailures;
        return result_;
    }

private:
    bool Refused(int code) {
        result_.code = code;
        return false;
    }

    bool EnterWorkspace() {
        if (::chdir(options_.directory.c_str()) != 0) {
            lines_.Error("cartella di lavoro " + options_.directory + ": " + platform::ErrorCause(errno));
            return Refused(kRunnerRefused);
        }
        char cwd[PATH_MAX];
        hostDir_ = ::getcwd(cwd, sizeof cwd) ? cwd : options_.directory;
        result_.workspace = hostDir_;
        winDir_ = platform::GetCurrentDir();
        if (winDir_.empty()) {
            lines_.Error("cartella di lavoro " + hostDir_ + ": non appartiene a nessuna unità");
            return Refused(kRunnerRefused);
        }
        // At once, whatever comes next: the log shows the run began, even when the
        // script is long to read or the run is refused.
        if (!options_.quiet && !options_.checkOnly) lines_.Say(StartLine(StartTime(), hostDir_, winDir_));
        return true;
    }

    // A check only reads: it needs no lock, and never waits for one.
    bool LockWorkspace() {
        if (options_.checkOnly) return true;
        lock_.emplace(hostDir_);
        if (lock_->state() == platform::WorkspaceLock::State::Busy) {
            lines_.Error(std::string(platform::kWorkspaceBusy) + " (" + hostDir_ + ")");
            return Refused(kRunnerBusy);
        }
        if (!*lock_) {
            lines_.Error("impossibile bloccare la cartella di lavoro: " + lock_->Error());
            return Refused(kRunnerRefused);
        }
        return true;
    }

    bool LoadRows() {
        scriptPath_ = ScriptPathIn(winDir_);
        // Read where it lies, as the window reads it; a script cut short by a read
        // error is refused: the rows after the error would silently not run.
        LoadedScript loaded = LoadScript(scriptPath_, ScriptHostPathIn(hostDir_));
        if (loaded.status != ScriptLoadStatus::Ok) {
            lines_.Error("File di configurazione vermanto.txt non trovato!");
            lines_.Error(loaded.status == ScriptLoadStatus::Missing ? scriptPath_ + ": file mancante o illeggibile"
                         : loaded.status == ScriptLoadStatus::ReadError
                             ? scriptPath_ + ": errore di lettura a metà file"
                             : scriptPath_ + ": riga senza \"=\", senza istruzione o senza valore: " + loaded.lastLine);
            return Refused(kRunnerRefused);
        }
        rows_ = FreshGridRows(std::move(loaded.rows));
        // The probe of a window just opened in the workspace.
        platform::DriveProbe probe;
        if (const auto broken =
                SequenceRowsRuleBroken(rows_, [&probe](const std::string& p) { return probe.Enters(p); })) {
            lines_.Error("Attenzione: Riscontrato errore durante il controllo di validità dei dati!");
            const size_t r = static_cast<size_t>(broken->row);
            lines_.Error((r > 0 && r < rows_.size() ? RowText(broken->row, rows_[r].key, rows_[r].value)
                                                    : "script " + scriptPath_) +
                         ": " + broken->rule);
            return Refused(kRunnerRefused);
        }
        return true;
    }

    bool PrepareZip() {
        engine::TZipFile& zip = zip_.emplace();
        // Nobody is there to answer: every question (the next disk, replacing an
        // earlier set) is answered Cancel and kept for the row that asked it,
        // whose failure then says an operator is needed.
        zip.OnQuestion = [this](const engine::Question& q) {
            question_ = OneLine(q.text);
            return false;
        };
        if (zip.Status() != engine::EngineStatus::Ready) {
            lines_.Error("il componente di compressione non è disponibile");
            return Refused(kRunnerRefused);
        }
        ConfigureBackupZip(zip);
        // A stop signal cancels the archive at work through the component's own
        // flag: it removes what it was writing and keeps the earlier archive.
        const engine::ZipCallback stopOnSignal = [](const std::string&, int, bool& cancel) {
            Progressed("zip");
            if (platform::StopSignal() != 0) cancel = true;
        };
        zip.OnMinorCallback = stopOnSignal;
        zip.OnMajorCallback = stopOnSignal;  // the only one while a set is written over several media
        return true;
    }

    void RunRows() {
        BackupRowsSeams seams;
        seams.Notice = [](const std::string&) { return false; };
        seams.UnansweredQuestion = [this] { return std::exchange(question_, std::string()); };
        seams.CopyProgress = [](const std::string&, int) { Progressed("copia"); };
        seams.Stop = [] { return platform::StopSignal() != 0; };
        seams.RowDone = [this](const BackupRowResult& r) { RowDone(r); };
        std::string lastDateFolder;
        outcome_ = RunBackupRows(rows_, *zip_, lastDateFolder, seams);
    }

    void RowDone(const BackupRowResult& r) {
        const BackupFailure row{r.Row, r.Line->key, r.Line->value, {}, {}};
        if (r.Stopped) {
            rowStopped_ = true;
            rowLines_.push_back(DoneLine(row, "esecuzione interrotta"));
            return;
        }
        if (!r.Written.empty()) written_.push_back({row, r.Written});
        for (const BackupFailure& f : r.Failures) {
            lines_.Failure(FailureLine(f, true));
            rowLines_.push_back(FailureLine(f, true));
        }
        if (r.Failures.empty()) {
            std::string carriedOut = "eseguita";
            for (const BackupFailure& n : r.Notes) carriedOut += "; " + n.Reason;
            if (!options_.quiet) lines_.Say(DoneLine(row, carriedOut));
            rowLines_.push_back(DoneLine(row, carriedOut));
        }
        Progressed("riga");
    }

    // Each archive written, once; false when a stop came first.
    bool VerifyWritten() {
        if (app::seams::BeforeVerification) app::seams::BeforeVerification();
        std::set<std::string> seen;
        for (auto& [row, archive] : written_) {
            if (!seen.insert(archive).second) continue;
            // Reading back writes nothing: stopping between archives leaves
            // every one of them as the rows placed it.
            if (platform::StopSignal() != 0) {
                rowLines_.push_back(DoneLine(row, "verifica di " + archive + ": esecuzione interrotta"));
                return false;
            }
            Verify(row, archive);
        }
        return true;
    }

    void Verify(BackupFailure& row, const std::string& archive) {
        const std::string problem = engine::VerifyArchive(archive);
        if (problem.empty()) {
            if (!options_.quiet) lines_.Say(DoneLine(row, "verifica di " + archive + " superata"));
            rowLines_.push_back(DoneLine(row, "verifica di " + archive + " superata"));
            return;
        }
        row.Reason = "verifica: " + problem;
        lines_.Failure(FailureLine(row, true));
        rowLines_.push_back(FailureLine(row, true));
        outcome_.Failures.push_back(row);
    }

    RunResult Stopped() {
        const std::string signal = platform::StopSignalName(platform::StopSignal());
        lines_.Error("esecuzione interrotta (" + signal + ")");
        lines_.Closing("Compressione dati interrotta dal segnale " + signal + ":");
        for (const std::string& l : rowLines_) lines_.Closing(l);
        result_.stopped = true;
        Refused(kRunnerRefused);
        return result_;
    }

    const RunnerOptions& options_;
    RunLines& lines_;
    RunResult result_;
    std::string hostDir_;
    std::string winDir_;
    std::optional<platform::WorkspaceLock> lock_;
    std::string scriptPath_;
    SequenceRows rows_;
    std::string question_;  // the latest question, answered Cancel
    std::optional<engine::TZipFile> zip_;
    std::vector<std::pair<BackupFailure, std::string>> written_;  // the row and the archive it wrote
    std::vector<std::string> rowLines_;                           // every row carried out, for a stopped run's summary
    bool rowStopped_ = false;
    BackupOutcome outcome_;
};

RunResult Run(const RunnerOptions& options, RunLines& lines) { return UnattendedRun(options, lines).Go(); }

int PrintLastRun(const RunnerOptions& options, std::ostream& out, std::ostream& err) {
    const std::string workspace = WorkspaceKey(options.directory);
    std::string problem;
    const auto last = LastLoggedRun(workspace, &problem);
    if (!last) {
        ErrorLine(err, problem);
        return kRunnerRefused;
    }
    Line(out, "Ultima esecuzione: " + last->started + ", cartella di lavoro " + workspace);
    for (const std::string& l : last->lines) Line(out, l);
    Line(out, "Codice di uscita: " + std::to_string(last->code));
    return kRunnerCompleted;
}

// Tells the desktop how a run ended; says on the errors why it could not.
void Notify(int code, bool stopped, const std::string& workspace, const RunLines& lines, std::ostream& err) {
    if (const std::string why = SendDesktopNotice(NoticeForRun(code, stopped, workspace, lines.firstFailure));
        !why.empty())
        ErrorLine(err, why);
}

int UsageError(const std::string& usage, const std::vector<std::string>& args, const RunnerOptions& options,
               RunLines& lines, std::ostream& err) {
    lines.Error(usage);
    Line(err,
         "Uso: vermanto-esegui [--quiet] [--verifica] [--solo-controllo] [--notifica] [CARTELLA]; "
         "vermanto-esegui --help per i dettagli");
    // A timer's run that cannot even start is seen too.
    if (std::find(args.begin(), args.end(), "--notifica") != args.end())
        Notify(kRunnerUsage, false, options.directory, lines, err);
    return kRunnerUsage;
}

// The run's closing lines and exit code in the workspace's record; the
// desktop told of a run that did not end well.
void RecordRun(const std::string& started, const RunResult& result, const RunnerOptions& options, const RunLines& lines,
               std::ostream& err) {
    if (const std::string why = AppendRunLog(result.workspace, {started, lines.closing, result.code}); !why.empty())
        ErrorLine(err, why);
    if (options.notify && result.code != kRunnerCompleted)
        Notify(result.code, result.stopped, result.workspace, lines, err);
}

}  // namespace

int RunUnattended(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Before anything that takes time: a stop from now on ends the run at its
    // next safe point instead of killing it with its temporary files.
    if (!platform::CatchStopSignals())
        ErrorLine(err, "segnali di arresto non intercettati: " + platform::ErrorCause(errno));

    RunnerOptions options;
    RunLines lines(out, err);
    if (const auto usage = ParseArguments(args, options)) return UsageError(*usage, args, options, lines, err);
    if (options.help) {
        out << RunnerHelp();
        out.flush();
        return kRunnerCompleted;
    }
    if (options.last) return PrintLastRun(options, out, err);

    const std::string started = StartTime();
    const RunResult result = Run(options, lines);
    if (!options.checkOnly) RecordRun(started, result, options, lines, err);
    return result.code;
}

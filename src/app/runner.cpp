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
#include "platform/error_causes.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/stop_signals.h"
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
    os.flush();
}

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
        Line(err_, std::string(kProgram) + ": " + text);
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

std::function<void()>& BeforeVerification() {
    static std::function<void()> hook;
    return hook;
}

std::function<void(const std::string&)>& ProgressHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

void Progressed(const char* event) {
    if (ProgressHook()) ProgressHook()(event);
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

RunResult Run(const RunnerOptions& options, RunLines& lines) {
    RunResult result;
    result.workspace = WorkspaceKey(options.directory);
    auto refused = [&](int code) {
        result.code = code;
        return result;
    };
    if (::chdir(options.directory.c_str()) != 0) {
        lines.Error("cartella di lavoro " + options.directory + ": " + platform::ErrorCause(errno));
        return refused(kRunnerRefused);
    }
    char cwd[PATH_MAX];
    const std::string hostDir = ::getcwd(cwd, sizeof cwd) ? cwd : options.directory;
    result.workspace = hostDir;
    const std::string winDir = platform::GetCurrentDir();
    if (winDir.empty()) {
        lines.Error("cartella di lavoro " + hostDir + ": non appartiene a nessuna unità");
        return refused(kRunnerRefused);
    }
    // At once, whatever comes next: the log shows the run began, even when the
    // script is long to read or the run is refused.
    if (!options.quiet && !options.checkOnly) lines.Say(StartLine(StartTime(), hostDir, winDir));

    // A check only reads: it needs no lock, and never waits for one.
    std::optional<platform::WorkspaceLock> lock;
    if (!options.checkOnly) {
        lock.emplace(hostDir);
        if (lock->state() == platform::WorkspaceLock::State::Busy) {
            lines.Error(std::string(platform::kWorkspaceBusy) + " (" + hostDir + ")");
            return refused(kRunnerBusy);
        }
        if (!*lock) {
            lines.Error("impossibile bloccare la cartella di lavoro: " + lock->Error());
            return refused(kRunnerRefused);
        }
    }

    const std::string scriptPath = ScriptPathIn(winDir);
    // Read where it lies, as the window reads it; a script cut short by a read
    // error is refused: the rows after the error would silently not run.
    LoadedScript loaded = LoadScript(scriptPath, ScriptHostPathIn(hostDir));
    if (loaded.status != ScriptLoadStatus::Ok) {
        lines.Error("File di configurazione vermanto.txt non trovato!");
        lines.Error(loaded.status == ScriptLoadStatus::Missing ? scriptPath + ": file mancante o illeggibile"
                    : loaded.status == ScriptLoadStatus::ReadError
                        ? scriptPath + ": errore di lettura a metà file"
                        : scriptPath + ": riga senza \"=\", senza istruzione o senza valore: " + loaded.lastLine);
        return refused(kRunnerRefused);
    }
    const SequenceRows rows = FreshGridRows(std::move(loaded.rows));
    // The probe of a window just opened in the workspace.
    platform::DriveProbe probe;
    if (const auto broken = SequenceRowsRuleBroken(rows, [&probe](const std::string& p) { return probe.Enters(p); })) {
        lines.Error("Attenzione: Riscontrato errore durante il controllo di validità dei dati!");
        const size_t r = static_cast<size_t>(broken->row);
        lines.Error(
            (r > 0 && r < rows.size() ? RowText(broken->row, rows[r].key, rows[r].value) : "script " + scriptPath) +
            ": " + broken->rule);
        return refused(kRunnerRefused);
    }
    if (options.checkOnly) {
        if (!options.quiet) lines.Say("Controllo di validità superato: " + scriptPath);
        return result;
    }

    engine::TZipFile zip;
    // Nobody is there to answer: every question (the next disk, replacing an
    // earlier set) is answered Cancel and kept for the row that asked it,
    // whose failure then says an operator is needed.
    std::string question;
    zip.OnQuestion = [&question](const engine::Question& q) {
        question = OneLine(q.text);
        return false;
    };
    if (zip.Status() != engine::EngineStatus::Ready) {
        lines.Error("il componente di compressione non è disponibile");
        return refused(kRunnerRefused);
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

    std::vector<std::pair<BackupFailure, std::string>> written;  // the row and the archive it wrote
    std::vector<std::string> rowLines;                           // every row carried out, for a stopped run's summary
    bool rowStopped = false;
    BackupRowsSeams seams;
    seams.Notice = [](const std::string&) { return false; };
    seams.UnansweredQuestion = [&question] { return std::exchange(question, std::string()); };
    seams.CopyProgress = [](const std::string&, int) { Progressed("copia"); };
    seams.Stop = [] { return platform::StopSignal() != 0; };
    seams.RowDone = [&](const BackupRowResult& r) {
        const BackupFailure row{r.Row, r.Line->key, r.Line->value, {}, {}};
        if (r.Stopped) {
            rowStopped = true;
            rowLines.push_back(DoneLine(row, "esecuzione interrotta"));
            return;
        }
        if (!r.Written.empty()) written.push_back({row, r.Written});
        for (const BackupFailure& f : r.Failures) {
            lines.Failure(FailureLine(f, true));
            rowLines.push_back(FailureLine(f, true));
        }
        if (r.Failures.empty()) {
            std::string carriedOut = "eseguita";
            for (const BackupFailure& n : r.Notes) carriedOut += "; " + n.Reason;
            if (!options.quiet) lines.Say(DoneLine(row, carriedOut));
            rowLines.push_back(DoneLine(row, carriedOut));
        }
        Progressed("riga");
    };
    std::string lastDateFolder;
    BackupOutcome outcome = RunBackupRows(rows, zip, lastDateFolder, seams);

    auto stoppedRun = [&] {
        const std::string signal = platform::StopSignalName(platform::StopSignal());
        lines.Error("esecuzione interrotta (" + signal + ")");
        lines.Closing("Compressione dati interrotta dal segnale " + signal + ":");
        for (const std::string& l : rowLines) lines.Closing(l);
        result.stopped = true;
        return refused(kRunnerRefused);
    };
    if (rowStopped) return stoppedRun();
    if (!outcome.Interruption.empty()) {
        lines.Error(platform::ErrorBoxText(outcome.Interruption));
        lines.Summary(InterruptionFailuresMessage(outcome.Failures));
        return refused(kRunnerRefused);
    }

    if (options.verify) {
        if (BeforeVerification()) BeforeVerification()();
        std::set<std::string> seen;
        for (auto& [row, archive] : written) {
            if (!seen.insert(archive).second) continue;
            // Reading back writes nothing: stopping between archives leaves
            // every one of them as the rows placed it.
            if (platform::StopSignal() != 0) {
                rowLines.push_back(DoneLine(row, "verifica di " + archive + ": esecuzione interrotta"));
                return stoppedRun();
            }
            const std::string problem = engine::VerifyArchive(archive);
            if (problem.empty()) {
                if (!options.quiet) lines.Say(DoneLine(row, "verifica di " + archive + " superata"));
                rowLines.push_back(DoneLine(row, "verifica di " + archive + " superata"));
                continue;
            }
            row.Reason = "verifica: " + problem;
            lines.Failure(FailureLine(row, true));
            rowLines.push_back(FailureLine(row, true));
            outcome.Failures.push_back(row);
        }
    }

    lines.Summary(CompletionMessage(outcome.Failures, outcome.Notes));
    result.code = outcome.Failures.empty() ? kRunnerCompleted : kRunnerFailures;
    return result;
}

int PrintLastRun(const RunnerOptions& options, std::ostream& out, std::ostream& err) {
    const std::string workspace = WorkspaceKey(options.directory);
    std::string problem;
    const auto last = LastLoggedRun(workspace, &problem);
    if (!last) {
        Line(err, std::string(kProgram) + ": " + problem);
        return kRunnerRefused;
    }
    Line(out, "Ultima esecuzione: " + last->started + ", cartella di lavoro " + workspace);
    for (const std::string& l : last->lines) Line(out, l);
    Line(out, "Codice di uscita: " + std::to_string(last->code));
    return kRunnerCompleted;
}

}  // namespace

void SetBeforeVerificationForTests(std::function<void()> hook) { BeforeVerification() = std::move(hook); }

void SetRunnerProgressForTests(std::function<void(const std::string&)> hook) { ProgressHook() = std::move(hook); }

int RunUnattended(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Before anything that takes time: a stop from now on ends the run at its
    // next safe point instead of killing it with its temporary files.
    if (!platform::CatchStopSignals())
        Line(err, std::string(kProgram) + ": segnali di arresto non intercettati: " + platform::ErrorCause(errno));

    RunnerOptions options;
    RunLines lines(out, err);
    if (const auto usage = ParseArguments(args, options)) {
        lines.Error(*usage);
        Line(err,
             "Uso: vermanto-esegui [--quiet] [--verifica] [--solo-controllo] [--notifica] [CARTELLA]; "
             "vermanto-esegui --help per i dettagli");
        // A timer's run that cannot even start is seen too.
        if (std::find(args.begin(), args.end(), "--notifica") != args.end())
            if (const std::string why =
                    SendDesktopNotice(NoticeForRun(kRunnerUsage, false, options.directory, lines.firstFailure));
                !why.empty())
                Line(err, std::string(kProgram) + ": " + why);
        return kRunnerUsage;
    }
    if (options.help) {
        out << RunnerHelp();
        out.flush();
        return kRunnerCompleted;
    }
    if (options.last) return PrintLastRun(options, out, err);

    const std::string started = StartTime();
    const RunResult result = Run(options, lines);
    if (options.checkOnly) return result.code;

    if (const std::string why = AppendRunLog(result.workspace, {started, lines.closing, result.code}); !why.empty())
        Line(err, std::string(kProgram) + ": " + why);
    if (options.notify && result.code != kRunnerCompleted)
        if (const std::string why =
                SendDesktopNotice(NoticeForRun(result.code, result.stopped, result.workspace, lines.firstFailure));
            !why.empty())
            Line(err, std::string(kProgram) + ": " + why);
    return result.code;
}

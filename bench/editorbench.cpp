// Times the script editor's steps on the largest script it takes (16 MiB of
// short lines, and the same with lone LF breaks): read, line breaks and
// decoding, filling the memo, reading the document back with encoding, and
// the save through a temporary file.
// Usage: editorbench   (run with QT_QPA_PLATFORM=offscreen headless)
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>

#include "script/TFormEdit.h"
#include "script/editor_text.h"
#include "script/script_file.h"
#include "system/paths.h"

namespace {

long PeakRssMiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024;
}

void Run(const char* label, const std::string& breakBytes) {
    QTemporaryDir dir;
    platform::InstallDriveMap({{'C', dir.path().toStdString()}});
    const std::string line = "DIRECTORY ORIGINE = C:\\ARCHIVI\\CLIENTI\\2024\\PRATICHE" + breakBytes;
    std::string script;
    while (script.size() + line.size() <= kMaxEditorBytes) script += line;
    {
        std::ofstream out(dir.path().toStdString() + "/VERMANTO.TXT", std::ios::binary);
        out << script;
    }
    QElapsedTimer t;
    t.start();
    std::string bytes;
    if (ReadScriptFile("C:\\VERMANTO.TXT", kMaxEditorBytes, bytes) != ScriptReadStatus::Ok) return;
    const qint64 read = t.restart();
    const EditorText text = DecodeEditorText(NormaliseLineBreaks(bytes));
    const qint64 decode = t.restart();
    TFormEdit editor(nullptr);
    editor.Memo1->setPlainText(text.text);
    editor.show();
    QApplication::processEvents();
    const qint64 fill = t.restart();
    const std::string saved = EncodeEditorText(EditorDocumentText(*editor.Memo1->document()), text.utf8);
    const qint64 encode = t.restart();
    const bool ok = ReplaceScriptFile("C:\\VERMANTO.TXT", saved);
    const qint64 save = t.restart();
    std::printf(
        "%-14s %6.1f MiB %7zu lines: read %4lld ms, breaks+decode %4lld ms, memo %5lld ms, "
        "document+encode %4lld ms, save %4lld ms%s\n",
        label, script.size() / 1048576.0, script.size() / line.size(), read, decode, fill, encode, save,
        ok ? "" : " (save failed)");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Run("CR LF lines", "\r\n");
    Run("lone LF lines", "\n");
    std::printf("peak RSS %ld MiB\n", PeakRssMiB());
    return 0;
}

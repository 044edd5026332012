// One copy as the backup's copy rows make it (CopiaFile), for measuring and
// killing it from outside:
//
//   copyfile SOURCE DESTINATION
//
// Host paths, handed to the copy in Windows form through drive C: mapped onto
// "/". Exit code 0 when the copy was made; otherwise its reason goes to stderr
// and the code is 1 (2 for a usage error). Every box is printed and answered OK.
#include <unistd.h>

#include <QApplication>
#include <climits>
#include <cstdio>
#include <string>

#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "system/paths.h"
#include "win_form.h"

namespace {}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: copyfile SOURCE DESTINATION\n");
        return 2;
    }
    const std::string source = WinForm(argv[1]), destination = WinForm(argv[2]);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::InstallDriveMap({{'C', "/"}});
    const auto boxes = platform::seams::ShowBox.Replace([](const platform::BoxCall& call) {
        std::fprintf(stderr, "%s\n", call.text.toLocal8Bit().constData());
        return true;
    });
    // The main window's constructor loads the script of the current directory;
    // a missing one only prints its box here.
    TBaseMainForm form;
    std::string reason;
    if (!form.CopiaFile(source, destination, &reason)) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
    }
    return 0;
}

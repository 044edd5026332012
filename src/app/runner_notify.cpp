/*
 * Words the notice for a run's ending and delivers it by one blocking D-Bus call; the two steps
 * share only the RunnerNotice, so the wording needs no bus.
 */
#include "app/runner_notify.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "app/runner_help.h"
#include "platform/text.h"

RunnerNotice NoticeForRun(int code, bool stopped, const std::string& workspace, const std::string& firstFailure) {
    RunnerNotice notice;
    // The code is tested before `stopped`: a run with kRunnerFailures gets the errors title even
    // if it was also stopped.
    if (code == kRunnerFailures)
        notice.title = "Salvataggio completato con errori";
    else if (stopped)
        notice.title = "Salvataggio interrotto";
    else
        notice.title = "Salvataggio non eseguito";
    notice.body = "Cartella di lavoro " + workspace;
    if (!firstFailure.empty()) notice.body += "\n" + firstFailure;
    return notice;
}

std::string SendDesktopNotice(const RunnerNotice& notice) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return "nessun bus di sessione, notifica non inviata";
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // Critical: a failed backup stays on the screen until it is seen.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(2)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("vermanto"));
    // Notify checks argument types: 0u is the unsigned id meaning a new notification, the empty
    // list offers no actions, and -1 leaves the expiry to the service.
    call << QStringLiteral("vermanto") << 0u << QStringLiteral("vermanto") << platform::MessageToDisplay(notice.title)
         << platform::MessageToDisplay(notice.body) << QStringList() << hints << -1;
    // Waits at most 10 seconds; a timeout or an absent service also comes back as an ErrorMessage.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return "notifica non inviata: " + reply.errorMessage().toStdString();
    return {};
}

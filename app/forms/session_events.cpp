// The desktop session's lock and the screen saver, for the preview.
#include "app/forms/session_events.h"

#include <QAction>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace arv::app {

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kSaverInterface = "org.freedesktop.ScreenSaver";
constexpr const char* kProgramName = "VidmorphToDVD";

// The variable's value, or null when it is unset or empty.
const char* EnvValue(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The object path of this process's logind session, or empty (every
// session's signals) when the session is not known.
QString SessionPath() {
    const char* id = EnvValue("XDG_SESSION_ID");
    if (id == nullptr)
        return {};
    // logind escapes every byte that is not a letter or a digit, and a digit
    // in front, as _XX.
    QString path = "/org/freedesktop/login1/session/";
    const std::string name(id);
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        const bool digit = c >= '0' && c <= '9';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (digit && i > 0))
            path += QChar(c);
        else
            path += QString("_%1").arg(c, 2, 16, QChar('0'));
    }
    return path;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The session bus: its address, or the user's bus in the runtime folder.
bool SessionBusNamed() {
    const char* runtime = EnvValue("XDG_RUNTIME_DIR");
    return EnvValue("DBUS_SESSION_BUS_ADDRESS") != nullptr ||
           (runtime != nullptr && Exists(std::string(runtime) + "/bus"));
}

bool SystemBusNamed() {
    return EnvValue("DBUS_SYSTEM_BUS_ADDRESS") != nullptr ||
           Exists("/run/dbus/system_bus_socket") || Exists("/var/run/dbus/system_bus_socket");
}

}  // namespace

TSessionEvents::TSessionEvents(std::optional<QDBusConnection> session_bus,
                               std::optional<QDBusConnection> system_bus, QObject* parent)
    : QObject(parent), session_(std::move(session_bus)), system_(std::move(system_bus)) {
    Listen();
}

// Asking Qt for a bus starts its D-Bus thread (and for the session bus an
// attempt to launch one), which a process without any bus (a test machine, a
// plain console) has no use for.
TSessionEvents::TSessionEvents(QObject* parent)
    : TSessionEvents(
          SessionBusNamed() ? std::optional(QDBusConnection::sessionBus()) : std::nullopt,
          SystemBusNamed() ? std::optional(QDBusConnection::systemBus()) : std::nullopt, parent) {}

TSessionEvents::~TSessionEvents() {
    if (cookie_)
        SendUnInhibit();
}

void TSessionEvents::Listen() {
    lock_relay_ = new QAction(this);
    unlock_relay_ = new QAction(this);
    saver_relay_ = new QAction(this);
    saver_relay_->setCheckable(true);
    connect(lock_relay_, &QAction::triggered, this, [this] { LockChanged(true); });
    connect(unlock_relay_, &QAction::triggered, this, [this] { LockChanged(false); });
    connect(saver_relay_, &QAction::toggled, this, [this](bool active) { LockChanged(active); });
    if (SystemConnected()) {
        const QString path = SessionPath();
        system_->connect(kLogindService, path, kLogindSession, "Lock", lock_relay_,
                         SLOT(trigger()));
        system_->connect(kLogindService, path, kLogindSession, "Unlock", unlock_relay_,
                         SLOT(trigger()));
    }
    if (SessionConnected())
        session_->connect(QString(), QString(), kSaverInterface, "ActiveChanged", saver_relay_,
                          SLOT(setChecked(bool)));
}

void TSessionEvents::LockChanged(bool locked) {
    // The relay of the screen saver follows the last word from either bus.
    {
        const QSignalBlocker quiet(saver_relay_);
        saver_relay_->setChecked(locked);
    }
    if (OnLockChanged)
        OnLockChanged(locked);
}

void TSessionEvents::InhibitScreenSaver(bool on) {
    if (on == wanted_)
        return;
    wanted_ = on;
    if (on && !cookie_ && !asking_)
        SendInhibit();
    else if (!on && cookie_)
        SendUnInhibit();
    // An answer still on its way is undone when it comes.
}

void TSessionEvents::SendInhibit() {
    if (!SessionConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSaverService, kSaverPath, kSaverInterface, "Inhibit");
    call << QString(kProgramName) << QString("Video preview");
    asking_ = true;
    auto* watcher = new QDBusPendingCallWatcher(session_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                asking_ = false;
                const QDBusPendingReply<uint32_t> reply = *finished;
                if (reply.isError())
                    return;  // no screen saver to hold off
                cookie_ = reply.value();
                if (!wanted_)
                    SendUnInhibit();
            });
}

void TSessionEvents::SendUnInhibit() {
    if (!cookie_)
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSaverService, kSaverPath, kSaverInterface, "UnInhibit");
    call << *cookie_;
    cookie_.reset();
    if (SessionConnected())
        (void)session_->send(call);
}

}  // namespace arv::app

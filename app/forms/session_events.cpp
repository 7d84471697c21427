#include "app/forms/session_events.h"

#include <QAction>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <cstdlib>
#include <string>

namespace arv::app {

namespace {

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindSession = "org.freedesktop.login1.Session";
constexpr const char* kSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kSaverInterface = "org.freedesktop.ScreenSaver";
constexpr const char* kProgramName = "VidmorphToDVD";

// The object path of this process's logind session, or empty (every
// session's signals) when the session is not known.
QString SessionPath() {
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id == nullptr || *id == '\0')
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

}  // namespace

TSessionEvents::TSessionEvents(QDBusConnection session_bus, QDBusConnection system_bus,
                               QObject* parent)
    : QObject(parent), session_(std::move(session_bus)), system_(std::move(system_bus)) {
    Listen();
}

TSessionEvents::TSessionEvents(QObject* parent)
    : TSessionEvents(QDBusConnection::sessionBus(), QDBusConnection::systemBus(), parent) {}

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
    if (system_.isConnected()) {
        const QString path = SessionPath();
        system_.connect(kLogindService, path, kLogindSession, "Lock", lock_relay_, SLOT(trigger()));
        system_.connect(kLogindService, path, kLogindSession, "Unlock", unlock_relay_,
                        SLOT(trigger()));
    }
    if (session_.isConnected())
        session_.connect(QString(), QString(), kSaverInterface, "ActiveChanged", saver_relay_,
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
    if (!session_.isConnected())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kSaverService, kSaverPath, kSaverInterface, "Inhibit");
    call << QString(kProgramName) << QString("Video preview");
    asking_ = true;
    auto* watcher = new QDBusPendingCallWatcher(session_.asyncCall(call), this);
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
    if (session_.isConnected())
        (void)session_.send(call);
}

}  // namespace arv::app

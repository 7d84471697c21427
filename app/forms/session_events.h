#pragma once
// The desktop session as the preview needs it: the session being locked and
// unlocked (logind's Lock and Unlock on the system bus, or the screen saver's
// ActiveChanged on the session bus), and the screen saver held off while the
// preview shows pictures (the screen saver's Inhibit and UnInhibit). Without
// a bus or a service nothing happens and nothing waits; a bus the environment
// names nowhere is not looked for at all.

#include <QDBusConnection>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

class QAction;

namespace arv::app {

class TSessionEvents : public QObject {
  public:
    // The buses to listen on and call (the user's own by default); none: that
    // bus is not used.
    TSessionEvents(std::optional<QDBusConnection> session_bus,
                   std::optional<QDBusConnection> system_bus, QObject* parent = nullptr);
    explicit TSessionEvents(QObject* parent = nullptr);
    ~TSessionEvents() override;

    // The session was locked (true) or unlocked (false).
    std::function<void(bool locked)> OnLockChanged;

    // Holds the screen saver off (on) or lets it run again (off).
    void InhibitScreenSaver(bool on);
    bool Inhibiting() const { return wanted_; }
    // The screen saver's answer to the last hold, once it came.
    std::optional<uint32_t> Cookie() const { return cookie_; }

  private:
    void Listen();
    void SendInhibit();
    void SendUnInhibit();
    void LockChanged(bool locked);

    bool SessionConnected() const { return session_ && session_->isConnected(); }
    bool SystemConnected() const { return system_ && system_->isConnected(); }

    std::optional<QDBusConnection> session_;
    std::optional<QDBusConnection> system_;
    // D-Bus delivers signals to slots by name: these actions' own slots
    // (trigger, setChecked) relay them here.
    QAction* lock_relay_ = nullptr;
    QAction* unlock_relay_ = nullptr;
    QAction* saver_relay_ = nullptr;
    bool wanted_ = false;
    bool asking_ = false;  // an Inhibit call waits for its answer
    std::optional<uint32_t> cookie_;
};

}  // namespace arv::app

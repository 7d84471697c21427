#pragma once
// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP) as a call
// on the thread that pumps the default main context. The kernel's signal only
// wakes that loop (GLib's handler does nothing else), so the call may do
// whatever ending the program's work takes.

#include <functional>
#include <memory>
#include <vector>

namespace arv::platform {

class QuitSignals {
  public:
    using Handler = std::function<void(int signal)>;

    // From now on each of the signals calls handler (again for each one
    // that comes) instead of ending the process.
    explicit QuitSignals(Handler handler);
    // The signals end the process again.
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // The signals watched, in the order of their names above.
    static const std::vector<int>& Watched();

    // What one watch calls.
    struct Delivery {
        Handler* handler;
        int signal;
    };

  private:
    Handler handler_;
    std::vector<std::unique_ptr<Delivery>> deliveries_;  // outlive the watches
    std::vector<unsigned> sources_;
};

}  // namespace arv::platform

// The quit signals delivered into the default main context.
#include "platform/quit_signals.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace arv::platform {

namespace {

// GLib calls this on the thread pumping the default main context, with the Delivery registered for
// that signal. Returning G_SOURCE_CONTINUE keeps the watch, so each later arrival calls the
// handler again.
gboolean Deliver(gpointer data) {
    const auto* delivery = static_cast<const QuitSignals::Delivery*>(data);
    (*delivery->handler)(delivery->signal);
    return G_SOURCE_CONTINUE;
}

}  // namespace

const std::vector<int>& QuitSignals::Watched() {
    static const std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP};
    return signals;
}

QuitSignals::QuitSignals(Handler handler) : handler_(std::move(handler)) {
    for (const int signal : Watched()) {
        // Each Delivery is heap-held so the address given to GLib stays fixed as deliveries_
        // grows. It points at handler_.
        deliveries_.push_back(std::make_unique<Delivery>(Delivery{&handler_, signal}));
        sources_.push_back(g_unix_signal_add(signal, &Deliver, deliveries_.back().get()));
    }
}

QuitSignals::~QuitSignals() {
    // The watches go before the members they point into are destroyed.
    for (const unsigned source : sources_)
        g_source_remove(source);
}

}  // namespace arv::platform

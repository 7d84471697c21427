// A second process for the access-layer tests: asks every drive client of
// this user to quit, as another program of ours does before it takes a drive.
#include <iostream>
#include <string_view>

#include "device/access_layer.h"
#include "platform/remote_messages.h"

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "must-quit") {
        const size_t taken =
            arv::platform::BroadcastRemoteMessage(arv::device::kMustQuitMessage, 0, 0);
        std::cout << taken << std::endl;
        return taken > 0 ? 0 : 1;
    }
    std::cerr << "usage: device_peer must-quit\n";
    return 2;
}

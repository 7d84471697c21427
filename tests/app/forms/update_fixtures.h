#pragma once
// The update check's registry state for window tests: the addresses a
// shipped program finds, and a check that has just been made.

#include <cstdint>
#include <cstring>
#include <string>

#include "app/settings/program_key.h"
#include "core/date_time.h"
#include "platform/registry.h"

namespace arv::test {

// The machine-wide addresses of the check.
inline void ShipUpdateAddresses(const std::string& base, const std::string& download_page) {
    platform::TRegistry reg(platform::RootKey::LocalMachine);
    if (!reg.OpenKey(NetUpdateKey(), true))
        return;
    reg.WriteString("WebBaseForUpdateFiles", base);
    reg.WriteString("DownloadPage", download_page);
}

// Checked a moment ago with this version: the check at the start is not due.
inline void StoreRecentUpdateCheck(const std::string& version) {
    platform::TRegistry reg;
    if (!reg.OpenKey(NetUpdateKey(), true))
        return;
    const TDateTime now = Now();
    uint8_t bytes[sizeof now];
    std::memcpy(bytes, &now, sizeof now);
    reg.WriteBinaryData("NetUpdate_LastCheck", bytes);
    reg.WriteString("NetUpdate_LastVersion", version);
}

}  // namespace arv::test

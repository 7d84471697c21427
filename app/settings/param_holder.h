#pragma once
// One registry key kept open for writing string values: the main window
// publishes its job state there ("Completion_Status", "Dvd_Folder") for
// other programs.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace arv {

enum TRootKey {
    RK_CLASSES_ROOT,
    RK_CURRENT_CONFIG,
    RK_CURRENT_USER,
    RK_LOCAL_MACHINE,
    RK_USERS,
    RK_PERFORMANCE_DATA,
    RK_DYN_DATA
};
enum TOpenMode { OM_READONLY, OM_READWRITE, OM_ALLACCESS };

class TParamHolder {
  public:
    TParamHolder();
    ~TParamHolder();
    TParamHolder(const TParamHolder&) = delete;
    TParamHolder& operator=(const TParamHolder&) = delete;

    bool Active() const { return key_ != nullptr; }
    // Opens (creating when missing) or closes the key; stays inactive when
    // it cannot be opened. Only stored while Loading.
    void SetActive(bool active);
    // The key did not exist and was created by the last open.
    bool Created() const { return created_; }
    // True while open; otherwise whether the key can be opened for reading.
    bool Exists() const;

    const std::string& BaseKey() const { return base_key_; }
    // A leading "HKEY_..." root name selects that root; leading "\" go.
    void SetBaseKey(std::string_view key);
    const std::string& SubKey() const { return sub_key_; }
    void SetSubKey(std::string_view key);
    TRootKey RegRoot() const { return root_; }
    void SetRegRoot(TRootKey root);
    TOpenMode Access() const { return access_; }
    void SetAccess(TOpenMode access);
    // BaseKey + "\" + SubKey, without a trailing "\".
    std::string KeyPath() const;

    // While the window is being built, Active is only stored (applied by Loaded).
    bool Loading = false;
    void Loaded();

    // The string value while open; otherwise (or for another type) the default.
    std::string ReadString(std::string_view name, std::string_view def) const;
    // False with read-only access; true without writing while inactive or
    // loading; otherwise whether the value was written.
    [[nodiscard]] bool WriteString(std::string_view name, std::string_view value);

  private:
    void Reopen();
    std::optional<platform::RootKey> StoreRoot() const;

    std::string base_key_, sub_key_;
    TRootKey root_ = RK_CURRENT_USER;
    TOpenMode access_ = OM_ALLACCESS;
    bool wanted_active_ = false;
    bool created_ = false;
    std::unique_ptr<platform::TRegistry> key_;
};

}  // namespace arv

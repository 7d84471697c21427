#pragma once
// The registry as a tree of folders: a key is a folder, its values one text
// file (".values") with a line "name=type:value" per value, types string,
// integer and binary (hex). The file is replaced atomically and every change
// happens under an exclusive flock on the root's ".lock" file, so processes
// sharing a root never lose each other's changes; other programs can read the
// files as they are.
//
// Roots: current user $XDG_CONFIG_HOME/Arv/registry; machine-wide
// /var/lib/arv/registry when writable, else $XDG_CONFIG_HOME/Arv/machine-registry.
// ARV_REGISTRY_ROOT=<dir> moves them to <dir>/user and <dir>/machine.
//
// Key names are backslash-separated ("Software\Arv\VidmorphToDVD"), matched
// with case as given. A leading backslash starts from the root; otherwise a
// name is relative to the open key. Empty, "." and ".." components, "/" and
// the names of our own files are refused.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace arv::platform {

class ERegistryException : public Exception {
  public:
    using Exception::Exception;
};

enum class RootKey { CurrentUser, LocalMachine };
enum class RegDataType { Unknown, String, Integer, Binary };

std::filesystem::path RegistryRoot(RootKey root);

// The text of a values file and back (exposed for tests and tools).
struct RegistryValue {
    std::string name;
    RegDataType type = RegDataType::Unknown;
    std::string text;            // String
    int32_t integer = 0;         // Integer
    std::vector<uint8_t> bytes;  // Binary
};
std::string FormatRegistryValues(const std::vector<RegistryValue>& values);
// Lines that do not parse are skipped.
std::vector<RegistryValue> ParseRegistryValues(std::string_view text);
// The names of the lines whose name reads but whose value does not (a later
// readable line of the same name replaces such a line).
std::vector<std::string> UnreadableRegistryValueNames(std::string_view text);
// What of a values file can't be trusted: the unreadable values above, the
// lines that do not even name a value, and, when the file does not end with a
// line end (it was cut short: every line this library writes ends so), the
// name of the value on its last line, which may be cut too.
struct RegistryValuesDamage {
    std::vector<std::string> unreadable;
    size_t nameless_lines = 0;
    std::optional<std::string> cut_short;
};
RegistryValuesDamage FindRegistryValuesDamage(std::string_view text);

class TRegistry {
  public:
    explicit TRegistry(RootKey root = RootKey::CurrentUser);

    RootKey GetRootKey() const { return root_key_; }
    // Closes the open key.
    void SetRootKey(RootKey root);

    // Opens a key, creating it (and its parents) when can_create. False when
    // it does not exist or the name is refused.
    bool OpenKey(std::string_view key, bool can_create);
    bool OpenKeyReadOnly(std::string_view key);
    void CloseKey();
    // "\" followed by the open key's path; "" when none is open.
    std::string CurrentPath() const;

    bool CreateKey(std::string_view key);
    bool KeyExists(std::string_view key) const;
    // Deletes a key with everything below it.
    bool DeleteKey(std::string_view key);
    std::vector<std::string> GetKeyNames() const;
    bool HasSubKeys() const;

    bool ValueExists(std::string_view name) const;
    RegDataType GetDataType(std::string_view name) const;
    // Bytes the value takes (strings without a terminator); -1 when absent.
    int64_t GetDataSize(std::string_view name) const;
    std::vector<std::string> GetValueNames() const;
    // Values of the current key that are stored but can't be read, by name.
    std::vector<std::string> GetUnreadableValueNames() const;
    // All that can't be trusted in the current key's values.
    RegistryValuesDamage GetValuesDamage() const;
    bool DeleteValue(std::string_view name);

    // An absent string reads as "". Other absent values and values of another
    // type throw ERegistryException, as do failed writes.
    std::string ReadString(std::string_view name) const;
    void WriteString(std::string_view name, std::string_view value);
    int32_t ReadInteger(std::string_view name) const;
    void WriteInteger(std::string_view name, int32_t value);
    bool ReadBool(std::string_view name) const { return ReadInteger(name) != 0; }
    void WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }
    std::vector<uint8_t> ReadBinaryData(std::string_view name) const;
    // Copies into buffer; returns the size. Throws when it does not fit.
    size_t ReadBinaryData(std::string_view name, std::span<uint8_t> buffer) const;
    void WriteBinaryData(std::string_view name, std::span<const uint8_t> data);

  private:
    using Path = std::vector<std::string>;

    std::optional<Path> Resolve(std::string_view key) const;
    std::filesystem::path Folder(const Path& path) const;
    bool MakeKeyFolder(const Path& path);
    std::optional<RegistryValue> Find(std::string_view name) const;
    RegistryValue Need(std::string_view name, RegDataType type) const;
    void Store(RegistryValue value);

    RootKey root_key_;
    std::filesystem::path root_;
    std::optional<Path> current_;
    bool read_only_ = false;
};

}  // namespace arv::platform

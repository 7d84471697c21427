#pragma once
// Small routines the drive layer and the engine share: big-endian fields of
// command blocks and parameter data, CD time codes, range checks, the
// application-data folder, local/UTC day counts and the system's 64-bit status.

#include <cstdint>
#include <string>

#include "core/log_consts.h"

namespace arv {

// Most significant byte first. The 24-bit forms use the low 24 bits.
void PutBigEndian32(uint32_t value, uint8_t* address);
void PutBigEndian24(uint32_t value, uint8_t* address);
void PutBigEndian16(uint16_t value, uint8_t* address);
uint32_t GetBigEndian32(const uint8_t* address);
uint32_t GetBigEndian24(const uint8_t* address);
uint16_t GetBigEndian16(const uint8_t* address);

// Minute, second, frame to a logical address: M*4500 + S*75 + F; FF:FF:FF is
// -1; beyond 90:00:00 (lead-in times) 450000 is taken off, giving negative
// addresses.
int32_t CdTimeToAddress(uint8_t minute, uint8_t second, uint8_t frame);

// low <= x < high, compared unsigned and signed.
bool IsInRangeUnsigned(uint32_t x, uint32_t low, uint32_t high);
bool IsIndexInRange(int64_t x, int64_t low, int64_t high);

// The user's application-data folder; empty when unknown.
std::string GetAppDataFolder();

// The local time zone's bias in days (UTC = local + bias), taken once.
double TimeZoneBiasDays();
// Day counts; a time of exactly 0 stays 0.
TDateTime LocalToUtcTime(TDateTime t);
TDateTime UtcToLocalTime(TDateTime t);

// Taken once: the native processor architecture (Windows numbering) and
// whether this process is a 32-bit one on a 64-bit system.
uint16_t NativeProcessorArchitecture();
bool IsWow64();
// The operating system is 64-bit.
bool IsWindows64Bit();

}  // namespace arv

// The clock chip's ports and registers as the manager uses them: an
// MC146818-style clock with 128 bytes behind 0x70/0x71 and the chipset's
// upper 128 behind 0x72/0x73.
#pragma once

#include "platform/cmos_ports.h"

// Time and date, BCD in 24-hour mode.
inline constexpr UINT8 RTC_SECONDS = 0x00;
inline constexpr UINT8 RTC_MINUTES = 0x02;
inline constexpr UINT8 RTC_HOURS = 0x04;
inline constexpr UINT8 RTC_DAY_OF_MONTH = 0x07;
inline constexpr UINT8 RTC_MONTH = 0x08;
inline constexpr UINT8 RTC_YEAR = 0x09;  // within the century
inline constexpr UINT8 RTC_CENTURY = 0x32;
// Reads of 0x00 to this register wait for the update cycle to end.
inline constexpr UINT8 RTC_LAST_TIME_REGISTER = 0x09;

inline constexpr UINT8 RTC_REGISTER_A = 0x0A;
inline constexpr UINT8 RTC_UPDATE_IN_PROGRESS = 0x80;
inline constexpr UINT8 RTC_REGISTER_B = 0x0B;
inline constexpr UINT8 RTC_SET = 0x80;
inline constexpr UINT8 RTC_REGISTER_D = 0x0D;
inline constexpr UINT8 RTC_VALID_RAM = 0x80;

// The diagnostic byte: the manager records a bad checksum and lost power
// here, and never clears either.
inline constexpr UINT8 CMOS_DIAGNOSTIC_REGISTER = 0x0E;
inline constexpr UINT8 CMOS_DIAGNOSTIC_BAD_CHECKSUM = 0x40;
inline constexpr UINT8 CMOS_DIAGNOSTIC_POWER_LOST = 0x80;

// Polls of register A one wait may take. The chip holds the update bit for
// at most 244 + 1984 us, about 1100 polls of one index write and one data
// read; 4096 polls leave room for a slower bus and still end a wait on a
// chip that never finishes its update within about 8 ms.
inline constexpr UINT32 RTC_UPDATE_WAIT_POLLS = 4096;

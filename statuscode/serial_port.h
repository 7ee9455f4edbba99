// COM1: a 16550-compatible UART at 0x3F8, 115200 baud, 8 data bits, 2 stop
// bits, no parity. The text routines of the status code router write to it.
#pragma once

#include "pei_services.h"

inline constexpr UINT16 UART_BASE = 0x3F8;
inline constexpr UINT16 UART_DATA = UART_BASE + 0;  // also the divisor's low byte
inline constexpr UINT16 UART_DIVISOR_HIGH = UART_BASE + 1;
inline constexpr UINT16 UART_LINE_CONTROL = UART_BASE + 3;
inline constexpr UINT16 UART_LINE_STATUS = UART_BASE + 5;
inline constexpr UINT32 UART_INPUT_CLOCK = 1843200;
inline constexpr UINT32 UART_BAUD_RATE = 115200;
inline constexpr UINT8 UART_LINE_FORMAT = 0x07;  // 8 data bits, 2 stop bits, no parity
inline constexpr UINT8 UART_DIVISOR_LATCH = 0x80;
inline constexpr UINT8 UART_TRANSMIT_EMPTY = 0x20;
inline constexpr UINT32 UART_STATUS_READS = 512;  // reads of the line status per byte
inline constexpr UINT32 UART_ATTEMPTS = 17;       // attempts per character
inline constexpr UINTN UART_RETRY_STALL_US = 1000;

// Programs the divisor and the line format; EFI_INVALID_PARAMETER, with no
// port touched, for a divisor of 0 or above 0xFFFF.
[[nodiscard]] EFI_STATUS UartInit(VOID);

// Programs a UART with the given clock and rate; UartInit uses the built-in ones.
[[nodiscard]] EFI_STATUS UartInitWith(UINT32 InputClock, UINT32 BaudRate);

// Sends a NUL-terminated text, each line feed as CR LF. A character that
// cannot be sent in 17 attempts drops the rest of the text.
[[nodiscard]] EFI_STATUS UartWriteText(CONST EFI_PEI_SERVICES **PeiServices, CONST CHAR8 *Text);

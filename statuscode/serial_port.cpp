#include "statuscode/serial_port.h"

#include "platform/base_lib.h"
#include "platform/primitives.h"
#include "ppi/stall.h"

namespace {

constexpr EFI_GUID kStallPpiGuid = EFI_PEI_STALL_PPI_GUID;

// Waits for the transmit holding register; the 512th read gives up without
// looking at its value.
BOOLEAN SendByte(CHAR8 Byte) {
  for (UINT32 Read = 1;; Read++) {
    UINT8 Status = PortIn8(UART_LINE_STATUS);
    if (Read == UART_STATUS_READS) return FALSE;
    if (Status & UART_TRANSMIT_EMPTY) {
      PortOut8(UART_DATA, (UINT8)Byte);
      return TRUE;
    }
  }
}

BOOLEAN SendCharacter(CHAR8 Character) {
  if (Character == '\n' && !SendByte('\r')) return FALSE;
  return SendByte(Character);
}

}  // namespace

EFI_STATUS UartInitWith(UINT32 InputClock, UINT32 BaudRate) {
  // A rate whose 16-fold does not fit 32 bits has no divisor either.
  if (BaudRate > 0xFFFFFFFFu / 16) return EFI_INVALID_PARAMETER;
  UINT32 Remainder = 0;
  UINT64 Divisor = Divide64By32(InputClock, BaudRate * 16, &Remainder);
  if (Remainder != 0) Divisor++;
  if (Divisor == 0 || Divisor > 0xFFFF) return EFI_INVALID_PARAMETER;
  PortOut8(UART_LINE_CONTROL, UART_DIVISOR_LATCH | UART_LINE_FORMAT);
  PortOut8(UART_DATA, (UINT8)Divisor);
  PortOut8(UART_DIVISOR_HIGH, (UINT8)(Divisor >> 8));
  PortOut8(UART_LINE_CONTROL, UART_LINE_FORMAT);
  return EFI_SUCCESS;
}

EFI_STATUS UartInit(VOID) { return UartInitWith(UART_INPUT_CLOCK, UART_BAUD_RATE); }

EFI_STATUS UartWriteText(CONST EFI_PEI_SERVICES **PeiServices, CONST CHAR8 *Text) {
  if (Text == nullptr) return EFI_SUCCESS;
  for (; *Text != '\0'; Text++) {
    UINT32 Attempt = 0;
    // Every failed attempt pauses, the last one too.
    while (!SendCharacter(*Text)) {
      EFI_PEI_STALL_PPI *Stall = nullptr;
      if (PeiServices != nullptr &&
          !EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &kStallPpiGuid, 0, nullptr, (VOID **)&Stall)) &&
          Stall != nullptr) {
        Stall->Stall(PeiServices, Stall, UART_RETRY_STALL_US);
      }
      if (++Attempt == UART_ATTEMPTS) return EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

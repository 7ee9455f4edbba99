/*
 * The debug agent's channel on a machine where no agent runs beside the
 * firmware (the ia32 build on QEMU): every debug-agent event and status code
 * trace point goes out as one record on a byte port, in the order it
 * happened, for a listener outside the machine to decode. A record is this
 * header and then Size bytes: the event's own record (core/debug_events.h)
 * or one of the records below.
 */
#ifndef DEBUG_CHANNEL_H_
#define DEBUG_CHANNEL_H_

#include "efi_types.h"

/* On QEMU a debug console device at this port records the bytes
   (scripts/run-qemu.sh). A listener answers a read of the port with
   DEBUG_CHANNEL_LISTENING, as that device does with its default read-back
   value; where the port reads otherwise (all ones: nothing attached), no
   record is sent, since on an emulator every byte costs an exit to the
   device model and a machine run without the channel asked for none. */
#define DEBUG_CHANNEL_PORT 0x402u
#define DEBUG_CHANNEL_LISTENING 0xE9u
#define DEBUG_CHANNEL_SIGNATURE 0x47424450u /* "PDBG" */

typedef struct {
  UINT32 Signature;
  UINT32 Event;
  UINT32 Size; /* bytes after the header */
} DEBUG_CHANNEL_RECORD_HEADER;
EFI_STATIC_ASSERT(sizeof(DEBUG_CHANNEL_RECORD_HEADER) == 12, "channel record header is 12 bytes");

/* Events beside the core's: the status code router's trace points. */
#define DEBUG_CHANNEL_STATUS_CODE_BEGIN 0x100u /* DEBUG_CHANNEL_STATUS_CODE */
#define DEBUG_CHANNEL_STATUS_CODE_END 0x101u   /* no data */

typedef struct {
  UINT32 Type;
  UINT32 Value;
  UINT32 Instance;
} DEBUG_CHANNEL_STATUS_CODE;
EFI_STATIC_ASSERT(sizeof(DEBUG_CHANNEL_STATUS_CODE) == 12, "status code record is 12 bytes");

/* Records no bigger than this are sent; a listener may refuse larger ones. */
#define DEBUG_CHANNEL_MAX_RECORD 0x00100000u

#endif

/*
 * The DVAR store: the flash log in which data-store items persist between
 * boots. Shared by the firmware's reader and the image tools' writer.
 *
 * A copy starts with a 9-byte header; records follow back to back. In each
 * record the type, flags and width bytes and every integer field are stored
 * complemented, so that an erased byte (0xFF) reads as 0 and every later
 * state of a record is reached by clearing bits. In the header only the used
 * size is complemented.
 */
#ifndef DVAR_STORE_H_
#define DVAR_STORE_H_

#include "efi_types.h"

#pragma pack(push, 1)
typedef struct {
  UINT8 Signature[4]; /* "DVAR" */
  UINT32 UsedSize;    /* complemented: offset just past the last record */
  UINT8 State;        /* as stored */
} DVAR_STORE_HEADER;

/* The first three bytes of a record, each complemented. The fields that
   follow have the widths the Widths byte gives: Attributes, GUID number, the
   GUID itself (with DVAR_FLAG_GUID), the numeric id or the name length, the
   name (without DVAR_FLAG_NUMERIC_ID), the data size, the data. */
typedef struct {
  UINT8 Type;
  UINT8 Flags;
  UINT8 Widths;
} DVAR_RECORD_HEADER;
#pragma pack(pop)
EFI_STATIC_ASSERT(sizeof(DVAR_STORE_HEADER) == 9, "DVAR store header is 9 bytes");
EFI_STATIC_ASSERT(sizeof(DVAR_RECORD_HEADER) == 3, "DVAR record header is 3 bytes");

#define DVAR_SIGNATURE_0 'D'
#define DVAR_SIGNATURE_1 'V'
#define DVAR_SIGNATURE_2 'A'
#define DVAR_SIGNATURE_3 'R'

/* Header states, as stored. */
#define DVAR_STATE_ACTIVE 0x7Cu
#define DVAR_STATE_RETIRING 0x78u

/* Record types, after complementing; stored as 0xFA, 0xEA and 0xAA. */
#define DVAR_RECORD_CURRENT 0x05u
#define DVAR_RECORD_UPDATING 0x15u
#define DVAR_RECORD_DELETED 0x55u

/* Flags, after complementing. */
#define DVAR_FLAG_ASCII_NAME 0x01u /* 8-bit name characters; otherwise UCS-2 */
#define DVAR_FLAG_NUMERIC_ID 0x02u
#define DVAR_FLAG_GUID 0x04u
#define DVAR_FLAG_4 0x10u /* carried, not interpreted */
#define DVAR_FLAGS_RESERVED 0xE8u

/* Width codes, two bits each in the Widths byte after complementing. */
#define DVAR_WIDTH_SHIFT_ATTRIBUTES 6u
#define DVAR_WIDTH_SHIFT_GUID_NUMBER 4u
#define DVAR_WIDTH_SHIFT_ID 2u
#define DVAR_WIDTH_SHIFT_DATA_SIZE 0u
#define DVAR_WIDTH_CODE_MASK 0x3u
#define DVAR_WIDTH_CODE_1 0u
#define DVAR_WIDTH_CODE_2 1u
#define DVAR_WIDTH_CODE_4 2u
#define DVAR_WIDTH_CODE_INVALID 3u

#define DVAR_GUID_SIZE 16u

/* Where this board's flash keeps the two copies, DVAR_COPY_SIZE bytes each. */
#define DVAR_COPY_A_BASE 0xFFA40000u
#define DVAR_COPY_B_BASE 0xFFA48000u
#define DVAR_COPY_SIZE 0x7000u

#endif /* DVAR_STORE_H_ */

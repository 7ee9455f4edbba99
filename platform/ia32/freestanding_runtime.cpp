// The few routines a freestanding i686 image needs from outside the
// firmware: the memory functions the compiler and liblzma call, the
// allocator entry points liblzma links against (the decoder always passes
// its own allocator, so these are never reached), and the stack protector's
// failure routine, which liblzma's objects were built to call.
#include "platform/base_lib.h"
#include "platform/primitives.h"

// The C library's names, which the compiler and liblzma call.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Length) {
  CopyMem(Destination, Source, Length);
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Length) {
  CopyMem(Destination, Source, Length);
  return Destination;
}

void *memset(void *Buffer, int Value, size_t Length) {
  SetMem(Buffer, Length, (UINT8)Value);
  return Buffer;
}

// Unlike CompareMem, which compares signed bytes, memcmp orders bytes as unsigned.
int memcmp(const void *A, const void *B, size_t Length) {
  const volatile UINT8 *Left = (const volatile UINT8 *)A;
  const volatile UINT8 *Right = (const volatile UINT8 *)B;
  for (size_t Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) return (int)Left[Index] - (int)Right[Index];
  }
  return 0;
}

void *malloc(size_t Size) {
  (VOID) Size;
  return nullptr;
}

void *calloc(size_t Count, size_t Size) {
  (VOID) Count;
  (VOID) Size;
  return nullptr;
}

void free(void *Block) { (VOID) Block; }

[[noreturn]] void __stack_chk_fail_local(void) { CpuDeadLoop(); }

}  // extern "C"
// NOLINTEND(readability-identifier-naming)

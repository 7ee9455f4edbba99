#include "core/depex.h"

#include "core/ppi_database.h"
#include "core/section.h"
#include "pi_firmware_volume.h"
#include "platform/base_lib.h"

namespace {

constexpr UINT32 kStackDepth = 256;

// An operand with a GUID is not evaluated yet: its value is whether that PPI
// is installed, looked up only when an operator or END needs it.
struct DEPEX_OPERAND {
  BOOLEAN Result;
  CONST UINT8 *Guid;
};

BOOLEAN OperandValue(CONST EFI_PEI_SERVICES **PeiServices, CONST DEPEX_OPERAND &Operand) {
  if (Operand.Guid == nullptr) return Operand.Result;
  EFI_GUID Aligned = ReadUnaligned<EFI_GUID>(Operand.Guid);
  return PeiLocatePpi(PeiServices, &Aligned, 0, nullptr, nullptr) == EFI_SUCCESS;
}

}  // namespace

BOOLEAN PeiEvaluateDepex(CONST EFI_PEI_SERVICES **PeiServices, CONST UINT8 *Expression, UINTN Length) {
  DEPEX_OPERAND Stack[kStackDepth];
  UINT32 Depth = 0;
  CONST UINT8 *End = Expression + Length;
  // An expression that runs out of its section before END is FALSE, like
  // any other malformed one, rather than read on into what follows.
  for (CONST UINT8 *Ip = Expression; Ip < End;) {
    switch (*Ip++) {
      case EFI_DEP_PUSH:
        if (Depth == kStackDepth || (UINTN)(End - Ip) < sizeof(EFI_GUID)) return FALSE;
        Stack[Depth++] = {FALSE, Ip};
        Ip += sizeof(EFI_GUID);
        break;
      case EFI_DEP_AND:
        if (Depth < 2) return FALSE;
        if (!OperandValue(PeiServices, Stack[--Depth])) Stack[Depth - 1] = {FALSE, nullptr};
        break;
      case EFI_DEP_OR:
        if (Depth < 2) return FALSE;
        if (OperandValue(PeiServices, Stack[--Depth])) Stack[Depth - 1] = {TRUE, nullptr};
        break;
      case EFI_DEP_NOT:
        if (Depth == 0) return FALSE;
        Stack[Depth - 1] = {(BOOLEAN)!OperandValue(PeiServices, Stack[Depth - 1]), nullptr};
        break;
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        if (Depth == kStackDepth) return FALSE;
        Stack[Depth++] = {(BOOLEAN)(Ip[-1] == EFI_DEP_TRUE), nullptr};
        break;
      case EFI_DEP_END:
        if (Depth != 1) return FALSE;
        return OperandValue(PeiServices, Stack[0]);
      default: return FALSE;
    }
  }
  return FALSE;
}

BOOLEAN PeiDepexSatisfied(PEI_CORE_PRIVATE *Private, EFI_PEI_FILE_HANDLE FileHandle, UINT32 PeimIndex) {
  if (PeimIndex < Private->AprioriCount) return TRUE;
  VOID *Expression = nullptr;
  CONST EFI_PEI_SERVICES **PeiServices = PeiServicesOf(Private);
  if (PeiFfsFindSectionData(PeiServices, EFI_SECTION_PEI_DEPEX, FileHandle, &Expression) != EFI_SUCCESS) {
    return TRUE;
  }
  return PeiEvaluateDepex(PeiServices, (CONST UINT8 *)Expression, PeiSectionDataSize(Expression));
}

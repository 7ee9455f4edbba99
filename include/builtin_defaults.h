/*
 * The built-in defaults table: default values of data-store items by
 * (namespace, key) and the firmware's setup variables by name, GUID and size.
 * Generated at build time; shared by the firmware's reader and the image
 * tools' generator. All values are little-endian.
 *
 * A 16-byte header is followed by arrays laid out one after another, each
 * as long as its count in the header says: Variables, Questions, Namespaces,
 * Keys, Images, Guids, QuestionMap, Names (a pool of NUL-terminated CHAR16
 * names) and, for the rest of the table, the Values pool.
 */
#ifndef BUILTIN_DEFAULTS_H_
#define BUILTIN_DEFAULTS_H_

#include "efi_types.h"

typedef struct {
  UINT16 VariableCount;
  UINT16 QuestionCount;
  UINT16 NamespaceCount;
  UINT16 KeyCount;
  UINT16 ImageCount;
  UINT16 GuidCount;
  UINT16 NameChars;
  UINT16 ValuePoolSize;
} DEFAULTS_TABLE_HEADER;
EFI_STATIC_ASSERT(sizeof(DEFAULTS_TABLE_HEADER) == 16, "defaults table header is 16 bytes");

/* Sorted by name (CHAR16 units as unsigned numbers, a name before every
   longer name it begins), equal names by GUID. */
typedef struct {
  UINT16 NameOffset; /* in characters, into Names */
  UINT16 GuidIndex;
  UINT16 Size; /* of the variable, in bytes */
  UINT16 FirstQuestion;
  UINT16 QuestionCount;
  UINT8 Reserved[6];
} DEFAULTS_VARIABLE_ENTRY;
EFI_STATIC_ASSERT(sizeof(DEFAULTS_VARIABLE_ENTRY) == 16, "variable entries are 16 bytes");

/* A setup question: where its value lies in its variable. Not read during
   PEI; later phases find a question by id through QuestionMap, which holds
   the question indices in ascending QuestionId order. */
typedef struct {
  UINT16 QuestionId;
  UINT16 VariableIndex;
  UINT16 VariableOffset;
  UINT16 Width;
  UINT8 Reserved[4];
} DEFAULTS_QUESTION_ENTRY;
EFI_STATIC_ASSERT(sizeof(DEFAULTS_QUESTION_ENTRY) == 12, "question entries are 12 bytes");

/* Sorted by GUID, the GUIDs compared as 16 signed bytes in memory order. */
typedef struct {
  UINT16 GuidIndex;
  UINT16 FirstKey;
  UINT16 KeyCount;
  UINT16 Reserved;
} DEFAULTS_NAMESPACE_ENTRY;
EFI_STATIC_ASSERT(sizeof(DEFAULTS_NAMESPACE_ENTRY) == 8, "namespace entries are 8 bytes");

/* Ascending unsigned within each namespace's range. Entries with equal
   values may share an offset. */
typedef struct {
  UINT32 Key;
  UINT16 ValueOffset; /* into Values */
  UINT16 ValueSize;
} DEFAULTS_KEY_ENTRY;
EFI_STATIC_ASSERT(sizeof(DEFAULTS_KEY_ENTRY) == 8, "key entries are 8 bytes");

/* A variable's default contents in Values. Not read during PEI. */
typedef struct {
  UINT16 NameOffset;
  UINT16 GuidIndex;
  UINT16 ValueOffset;
  UINT16 Size;
} DEFAULTS_IMAGE_ENTRY;
EFI_STATIC_ASSERT(sizeof(DEFAULTS_IMAGE_ENTRY) == 8, "image entries are 8 bytes");

/* The table this firmware links, made by the build from its description. */
#ifdef __cplusplus
extern "C" {
#endif
extern CONST UINT8 BUILTIN_DEFAULTS_TABLE[];
#ifdef __cplusplus
}
#endif

#endif /* BUILTIN_DEFAULTS_H_ */

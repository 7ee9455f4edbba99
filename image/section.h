// Section builders. Each returns one whole section, common header included;
// sectionStream() lays several out as a file body or an encapsulated stream.
// Encapsulations take an already built stream, so they nest freely.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "efi_types.h"
#include "image/bytes.h"
#include "pi_firmware_volume.h"

namespace image {

// Largest section the 24-bit size field can describe.
inline constexpr uint32_t kMaxSectionSize = 0xFFFFFF;

// Any type with a body after the 4-byte header. Throws ImageError when the
// section would not fit the 24-bit size.
Bytes section(uint8_t type, ByteView body);

Bytes rawSection(ByteView data);
Bytes pe32Section(ByteView image);
Bytes teSection(ByteView image);
Bytes peiDepexSection(ByteView expression);
// UCS-2 name with its terminating NUL.
Bytes userInterfaceSection(std::u16string_view name);
Bytes freeformSubtypeSection(const EFI_GUID &subtype, ByteView data);
Bytes firmwareVolumeImageSection(ByteView volume);

// GUID-defined: SectionDefinitionGuid, DataOffset = 24 + extra header size,
// Attributes (EFI_GUIDED_SECTION_*), then the data. Without
// EFI_GUIDED_SECTION_PROCESSING_REQUIRED the data is a plain section stream.
Bytes guidDefinedSection(const EFI_GUID &definition, uint16_t attributes, ByteView data, ByteView extra_header = {});

// Compression section around bytes an encoder already produced.
Bytes compressionSection(uint8_t compression_type, uint32_t uncompressed_length, ByteView encoded);
// Compression type 0: the stream is stored as it is.
Bytes uncompressedSection(ByteView stream);

// Turns a section stream into the encoded bytes of one compression type.
using SectionEncoder = std::function<Bytes(ByteView stream)>;
// compressionSection(type, stream size, encode(stream)).
Bytes compressedSection(uint8_t compression_type, ByteView stream, const SectionEncoder &encode);

// Sections one after another, each but the last padded with zeros to a
// multiple of 4, so every section starts 4-byte aligned relative to the first.
Bytes sectionStream(const std::vector<Bytes> &sections);

}  // namespace image

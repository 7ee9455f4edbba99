/*
 * Builds sections as byte buffers. Every single-section builder ends in sectionWith(), the one
 * place that works out the total size and writes the common header. Builders with type-specific
 * fields fill a typed record and pass it through fieldsOf() first. sectionStream() then joins
 * finished sections, and its result can be the payload of the next encapsulation.
 */
#include "image/section.h"

#include "image/byte_order.h"
#include "image/hex_text.h"

namespace image {

namespace {

constexpr uint32_t kHeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);

// Header and type-specific fields first, then the payload.
Bytes sectionWith(uint8_t type, ByteView fields, ByteView payload) {
  // Summed in 64 bits so the limit is tested before the narrowing below. A body of 0xFFFFFB bytes
  // just fits with its 4-byte header; one more byte throws.
  uint64_t size = uint64_t{kHeaderSize} + fields.size() + payload.size();
  if (size > kMaxSectionSize) {
    throw ImageError("section of type " + hexText(type, 2) + " would be " + std::to_string(size) +
                     " bytes, more than the 24-bit size field holds");
  }
  EFI_COMMON_SECTION_HEADER header{};
  store24(header.Size, static_cast<uint32_t>(size));
  header.Type = type;
  Bytes out = recordBytes(header);
  append(out, fields);
  append(out, payload);
  return out;
}

// The fields of a section header record that follow its common header.
template <typename Header>
Bytes fieldsOf(const Header &header) {
  // The record's common header is dropped because its size is not known yet; sectionWith() puts
  // the real one in front.
  return recordBytes(header, sizeof(header.CommonHeader));
}

}  // namespace

Bytes section(uint8_t type, ByteView body) { return sectionWith(type, {}, body); }

Bytes rawSection(ByteView data) { return section(EFI_SECTION_RAW, data); }
Bytes pe32Section(ByteView image) { return section(EFI_SECTION_PE32, image); }
Bytes teSection(ByteView image) { return section(EFI_SECTION_TE, image); }
Bytes peiDepexSection(ByteView expression) { return section(EFI_SECTION_PEI_DEPEX, expression); }
Bytes firmwareVolumeImageSection(ByteView volume) { return section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, volume); }

Bytes userInterfaceSection(std::u16string_view name) {
  Bytes body;
  for (char16_t c : name) appendLe<uint16_t>(body, c);
  appendLe<uint16_t>(body, 0);
  return section(EFI_SECTION_USER_INTERFACE, body);
}

Bytes freeformSubtypeSection(const EFI_GUID &subtype, ByteView data) {
  EFI_FREEFORM_SUBTYPE_GUID_SECTION header{};
  header.SubTypeGuid = subtype;
  return sectionWith(EFI_SECTION_FREEFORM_SUBTYPE_GUID, fieldsOf(header), data);
}

Bytes guidDefinedSection(const EFI_GUID &definition, uint16_t attributes, ByteView data, ByteView extra_header) {
  // DataOffset counts from the start of the section, common header included: 8 bytes of extra
  // header give 24 + 8 = 32.
  uint64_t data_offset = sizeof(EFI_GUID_DEFINED_SECTION) + extra_header.size();
  if (data_offset > 0xFFFF) throw ImageError("GUID-defined section header longer than DataOffset can describe");
  EFI_GUID_DEFINED_SECTION header{};
  header.SectionDefinitionGuid = definition;
  header.DataOffset = static_cast<uint16_t>(data_offset);
  header.Attributes = attributes;
  Bytes fields = fieldsOf(header);
  append(fields, extra_header);
  return sectionWith(EFI_SECTION_GUID_DEFINED, fields, data);
}

Bytes compressionSection(uint8_t compression_type, uint32_t uncompressed_length, ByteView encoded) {
  EFI_COMPRESSION_SECTION header{};
  header.UncompressedLength = uncompressed_length;
  header.CompressionType = compression_type;
  return sectionWith(EFI_SECTION_COMPRESSION, fieldsOf(header), encoded);
}

Bytes uncompressedSection(ByteView stream) {
  if (stream.size() > kMaxSectionSize) throw ImageError("section stream too large to encapsulate");
  return compressionSection(EFI_NOT_COMPRESSED, static_cast<uint32_t>(stream.size()), stream);
}

Bytes compressedSection(uint8_t compression_type, ByteView stream, const SectionEncoder &encode) {
  // Only the encoded bytes must fit a section, so the stream itself may exceed kMaxSectionSize;
  // its length is recorded in 32 bits.
  if (stream.size() > 0xFFFFFFFFu) throw ImageError("section stream too large to compress");
  Bytes encoded = encode(stream);
  return compressionSection(compression_type, static_cast<uint32_t>(stream.size()), encoded);
}

Bytes sectionStream(const std::vector<Bytes> &sections) {
  Bytes out;
  for (size_t i = 0; i < sections.size(); ++i) {
    append(out, sections[i]);
    // Sections of 5 and 6 bytes give 5, 3 zeros, 6: 14 bytes in all. The end stays unpadded, so
    // the stream's size is exactly where its last section ends.
    if (i + 1 < sections.size()) out.resize(alignUp(out.size(), 4), 0);
  }
  return out;
}

}  // namespace image

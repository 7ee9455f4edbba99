/*
 * Checks the formatter's text, its returned length and its behaviour at the buffer's end. The
 * conversions are table rows run through the form that takes an array of 32-bit items with a
 * count; limits and bad arguments go through the form without a count, and the last test through
 * the variadic one. In the item forms a 64-bit number is two items, low half first, and a string
 * or GUID is one item holding its address.
 */
#include "statuscode/format_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// GUIDs and strings live in static storage: the argument items are 32-bit
// and the host build links them below 4 GiB.
constexpr EFI_GUID kDebugGuid = {0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};
constexpr char kName[] = "pei";
// The low byte of 0x141 is 0x41, so this string prints as "ABA" when only low bytes are kept.
constexpr CHAR16 kWide[] = {'A', 'B', 0x141, 0};

// Keeps the low 32 bits of an address, which is right only for objects below 4 GiB; a pointer to a
// local variable could lose its upper half on a 64-bit host.
uint32_t item(const void *pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// The name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
struct FormatCase {
  const char *name;
  const char *format;
  std::vector<uint32_t> items;
  std::string expected;
};

class FormatTextCases : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTextCases, ProducesTheText) {
  const FormatCase &c = GetParam();
  char buffer[256];
  // With no zero bytes in the buffer beforehand, a missing NUL would show as extra characters
  // after the text.
  std::memset(buffer, 0x7E, sizeof(buffer));
  // Passing the count is what lets a format ask for more items than there are; the missing ones
  // read as zero.
  UINTN written = FormatTextItems(buffer, sizeof(buffer), c.format, c.items.data(), c.items.size());
  EXPECT_EQ(std::string(buffer), c.expected);
  EXPECT_EQ(written, c.expected.size());
}

// The sign counts towards the width and padding goes before it: "%05d" of -42 gives two zeros and
// then "-42", where C's printf gives "-0042". The items {0x89ABCDEF, 0x01234567} make
// 0x0123456789ABCDEF, 16 digits, so "%020lX" adds four zeros. An unknown letter prints as itself
// and takes no item, but a "*" before it does: "%*u%d" with {9, 5} uses 9 as the width, prints
// "u", and leaves 5 for "%d".
INSTANTIATE_TEST_SUITE_P(
    Conversions, FormatTextCases,
    testing::Values(FormatCase{"plain", "no conversions", {}, "no conversions"},
                    FormatCase{"percent", "100%% done", {}, "100% done"},
                    FormatCase{"width_pads_before_the_sign", "[%5d]", {static_cast<uint32_t>(-42)}, "[  -42]"},
                    FormatCase{"zero_pads_before_the_sign", "[%05d]", {static_cast<uint32_t>(-42)}, "[00-42]"},
                    FormatCase{"star_width", "[%*x]", {6, 0xAB}, "[    ab]"},
                    FormatCase{"zero_star_width", "[%0*X]", {4, 0xAB}, "[00AB]"},
                    FormatCase{"width_shorter_than_digits", "%2d", {123456}, "123456"},
                    FormatCase{"zero", "%d %x %i", {0, 0, 0}, "0 0 0"},
                    FormatCase{"hex_is_unsigned", "%x", {0xFFFFFFFF}, "ffffffff"},
                    FormatCase{"decimal_is_signed", "%d", {0xFFFFFFFF}, "-1"},
                    FormatCase{"capital_hex", "%X", {0xBEEF}, "BEEF"},
                    FormatCase{"long_hex_low_half_first", "%lx", {1, 0xFFFFFFFF}, "ffffffff00000001"},
                    FormatCase{"long_decimal_signed", "%ld", {0, 0x80000000}, "-9223372036854775808"},
                    FormatCase{"long_decimal_max", "%ld", {0xFFFFFFFF, 0x7FFFFFFF}, "9223372036854775807"},
                    FormatCase{"long_width", "%020lX", {0x89ABCDEF, 0x01234567}, "00000123456789ABCDEF"},
                    FormatCase{"char_takes_the_low_byte", "%c%c", {0x1241, 0x42}, "AB"},
                    FormatCase{"string", "<%s>", {item(kName)}, "<pei>"},
                    FormatCase{"ascii_string", "<%a>", {item(kName)}, "<pei>"},
                    FormatCase{"null_string", "<%s>", {0}, "<(null)>"},
                    FormatCase{"wide_string_low_bytes", "%S", {item(kWide)}, "ABA"},
                    FormatCase{"guid_small", "%g", {item(&kDebugGuid)}, "9a4e9246-d553-11d5-87e2-00062945c3b9"},
                    FormatCase{"guid_capitals", "%G", {item(&kDebugGuid)}, "9A4E9246-D553-11D5-87E2-00062945C3B9"},
                    FormatCase{"status_name", "%r", {0x8000000E}, "EFI_NOT_FOUND"},
                    FormatCase{"status_success", "%r", {0}, "EFI_SUCCESS"},
                    FormatCase{"status_warning_second_row", "%r", {0x20000001}, "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"},
                    FormatCase{"status_after_the_gap", "%r", {0x8000001F}, "EFI_END_OF_FILE"},
                    FormatCase{"status_in_the_gap", "%r", {0x8000001D}, "Status Code(8000001D)"},
                    FormatCase{"status_bare_error_bit", "%r", {0x80000000}, "Status Code(80000000)"},
                    FormatCase{"status_last_row", "%r", {0xC0000002}, "EFI_DBE_BOF"},
                    FormatCase{"status_c_row_index_0", "%r", {0xC0000000}, "Status Code(C0000000)"},
                    // The top three bits select the class, the low 29 bits the index.
                    FormatCase{"status_bit_30_warning", "%r", {0x40000001}, "EFI_WARN_UNKNOWN_GLYPH"},
                    FormatCase{"status_bits_30_29_warning", "%r", {0x60000000}, "EFI_WARN_INTERRUPT_SOURCE_PENDING"},
                    FormatCase{"status_all_top_bits", "%r", {0xE0000001}, "EFI_REQUEST_UNLOAD_IMAGE"},
                    FormatCase{"status_bit_30_index_outside_rows", "%r", {0x40000005}, "Status Code(40000005)"},
                    FormatCase{"unknown_letter_is_text", "a%ub", {7}, "aub"},
                    FormatCase{"unknown_letter_after_l", "a%lub", {7}, "aub"},
                    FormatCase{"unknown_after_star_took_its_width", "%*u%d", {9, 5}, "u5"},
                    FormatCase{"width_ignored_for_strings", "[%8s]", {item(kName)}, "[pei]"},
                    FormatCase{"dangling_percent", "end%", {}, "end"},
                    FormatCase{"missing_items_read_as_zero", "%d %x", {}, "0 0"}),
    [](const testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

TEST(FormatText, CutsAt255CharactersAndCountsThem) {
  std::string format(300, 'x');
  char buffer[256];
  // A 256-byte buffer holds 255 characters and the NUL, and the result counts what was written,
  // not the 300 characters the format asked for.
  EXPECT_EQ(FormatTextV(buffer, sizeof(buffer), format.c_str(), nullptr), 255u);
  EXPECT_EQ(std::string(buffer), std::string(255, 'x'));
  // A conversion cut in its middle leaves its first digits and the NUL.
  char small[6];
  uint32_t value = 1234567;
  EXPECT_EQ(FormatTextV(small, sizeof(small), "%d", &value), 5u);
  EXPECT_STREQ(small, "12345");
  // The width item is taken as a huge count, not as -1: five spaces fill the buffer and the 7 is
  // never reached.
  uint32_t width_and_value[] = {0xFFFFFFFF, 7};
  EXPECT_EQ(FormatTextV(small, sizeof(small), "%*d", width_and_value), 5u) << "a huge width stops at the buffer's end";
  EXPECT_STREQ(small, "     ");
}

TEST(FormatText, BadBuffersAndFormats) {
  char buffer[4] = {'z', 'z', 'z', 'z'};
  // Room for the NUL alone is valid and returns 0, so failure needs a value of its own,
  // FORMAT_TEXT_FAILED.
  EXPECT_EQ(FormatTextV(buffer, 1, "abc", nullptr), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'z');
  EXPECT_EQ(FormatTextV(nullptr, 4, "abc", nullptr), FORMAT_TEXT_FAILED);
  EXPECT_EQ(FormatTextV(buffer, 4, nullptr, nullptr), FORMAT_TEXT_FAILED);
  // The size 1 call left a NUL here; a new mark lets the last check show that size 0 writes
  // nothing.
  buffer[0] = 'z';
  EXPECT_EQ(FormatTextV(buffer, 0, "abc", nullptr), FORMAT_TEXT_FAILED) << "no room even for the NUL";
  EXPECT_EQ(buffer[0], 'z');
}

TEST(FormatText, VariadicFormGathersCIntegersAndPointers) {
  char buffer[128];
  // The format decides how each argument is fetched: "%lx" takes one 64-bit argument, which fills
  // two items, and only if it is read at that width does "%c" find 'q' next.
  UINTN written = FormatText(buffer, sizeof(buffer), "%s=%d/%lx/%c %r %g", kName, -7, 0x123456789ULL, 'q', 0x80000002u,
                             &kDebugGuid);
  EXPECT_STREQ(buffer, "pei=-7/123456789/q EFI_INVALID_PARAMETER 9a4e9246-d553-11d5-87e2-00062945c3b9");
  EXPECT_EQ(written, std::strlen(buffer));

  // "l" widens only numbers, and a "*" width is not followed by digits: the
  // arguments after such conversions keep their places.
  UINT32 status = 0x8000000E;
  FormatText(buffer, sizeof(buffer), "%lr %lc %d", status, 'z', 5);
  EXPECT_STREQ(buffer, "EFI_NOT_FOUND z 5");
  // The "*" takes 3 as the width, then "5" is an unknown letter and prints as text, as does the
  // "d" after it. No argument is used for them, so "%lx" gets the 64-bit value.
  FormatText(buffer, sizeof(buffer), "%*5d %lx", 3, 0x100000002ULL);
  EXPECT_STREQ(buffer, "5d 100000002");
}

}  // namespace

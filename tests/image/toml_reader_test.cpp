// Characters that the TOML parser cannot classify as whitespace or not: a
// description that puts one where the parser would ask is refused with its
// place, before the parser runs; everywhere else they read as before.
#include "image/toml_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "image/bytes.h"

namespace {

const image::TomlReader kReader("board.toml");

TEST(TomlReader, RefusesACharacterTheParserCannotClassifyWithItsPlace) {
  struct Case {
    const char *what;
    std::string text;
    std::string message;  // after "board.toml:"
  };
  const Case cases[] = {
      // The manifest fuzzer's find: a combining mark in a table's name.
      {"in a table header", "x = 1\n[b\u0359]\n", "2:3: character U+0359 is not valid TOML here"},
      {"after a bare key", "caf\u00e9 = 1\n", "1:4: character U+00E9 is not valid TOML here"},
      {"after a quoted key", "\"k\"\u00e9 = 1\n", "1:4: character U+00E9 is not valid TOML here"},
      {"after a value", "x = true\u00e9\n", "1:9: character U+00E9 is not valid TOML here"},
      {"after a closing quote taken as content", "x = \"\"\"a\"\"\"\"\u00e9\n",
       "1:13: character U+00E9 is not valid TOML here"},
      // And its find with the first fix: a quote inside a number opens no string.
      {"inside a number", "x = 6_6.6'\u02bf6\n", "1:11: character U+02BF is not valid TOML here"},
      {"inside a number before a quote", "x = [1, +.'\u00e9']\n", "1:12: character U+00E9 is not valid TOML here"},
      {"of the upper range", "x = 1 \ufb30\n", "1:7: character U+FB30 is not valid TOML here"},
      {"first after a line-ending backslash", "x = \"\"\"\\\n  \u00e9clair\"\"\"\n",
       "2:3: character U+00E9 cannot follow a backslash or start the text after a line-ending backslash here; "
       "write it as \\u00E9"},
      {"first after a line-ending backslash and a blank line", "x = \"\"\"\\  \r\n\n\t\u3001\"\"\"\n",
       "3:2: character U+3001 cannot follow a backslash"},
      {"right after a backslash", "x = \"\"\"a\\\u00e9\"\"\"\n", "1:10: character U+00E9 cannot follow a backslash"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      kReader.parse(c.text);
      ADD_FAILURE() << "read";
    } catch (const image::ImageError &error) {
      EXPECT_EQ(std::string(error.what()).rfind("board.toml:" + c.message, 0), 0u) << error.what();
    }
  }
}

TEST(TomlReader, ReadsThoseCharactersWhereTheParserDoesNotClassifyThem) {
  struct Case {
    const char *what;
    std::string text;
    std::string x;  // the string x holds
  };
  const Case cases[] = {
      {"in a comment", "# caf\u00e9 \u0359\nx = \"a\" # \ufb30\n", "a"},
      {"in a basic string", "x = \"caf\u00e9 \\\"\u00e9\\\" \u0359\"\n", "caf\u00e9 \"\u00e9\" \u0359"},
      {"in a quoted key's string", "\"k\u00e9\" = 1\nx = \"\u00e9\"\n", "\u00e9"},
      {"in a literal string", "x = '\\\u00e9'\n", "\\\u00e9"},
      {"in a multi-line literal string", "x = '''\\\n\u00e9'''\n", "\\\n\u00e9"},
      {"in a multi-line string after other text", "x = \"\"\"\\\n  voil\u00e0\n\u00e9\"\"\"\n", "voil\u00e0\n\u00e9"},
      {"after an escaped backslash", "x = \"\"\"a\\\\\u00e9\"\"\"\n", "a\\\u00e9"},
      {"written as an escape after a line-ending backslash", "x = \"\"\"\\\n  \\u00E9clair\"\"\"\n", "\u00e9clair"},
      {"in strings wherever one may start",
       "x = \"\u00e9\"\na = [\"\u00e9\", '\u00e9', { \"\u00e9\" = '\u00e9' }]\n[ \"t\u00e9\" . 'u\u00e9' ]\n\"k\" . "
       "\"\u00e9\" = 1\n",
       "\u00e9"},
      {"after quotes taken as content", "x = \"\"\"a\"\"\u00e9\"\"\"\"\"\n", "a\"\"\u00e9\"\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const toml::table table = kReader.parse(c.text);
    EXPECT_EQ(table["x"].value<std::string>(), c.x);
  }
}

}  // namespace

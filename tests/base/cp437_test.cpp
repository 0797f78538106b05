#include "base/cp437.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace tagmend {
namespace {

// ---- Upper-casing --------------------------------------------------------------

struct UpperCase {
  const char* name;
  friend void PrintTo(const UpperCase& c, std::ostream* os) { *os << c.name; }
  unsigned char byte;
  unsigned char upper;
};

class UpperTextTest : public ::testing::TestWithParam<UpperCase> {};

TEST_P(UpperTextTest, UpperCasesOneByte) {
  const UpperCase& c = GetParam();
  EXPECT_EQ(UpperText(std::string(1, static_cast<char>(c.byte))),
            std::string(1, static_cast<char>(c.upper)))
      << std::hex << "byte 0x" << int{c.byte} << " should give 0x" << int{c.upper};
}

// a-z and the seven CP437 letters with a capital, each with its neighbours,
// which stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Bytes, UpperTextTest,
    ::testing::Values(
        // The small letters, first and last included.
        UpperCase{"a", 'a', 'A'}, UpperCase{"b", 'b', 'B'}, UpperCase{"c", 'c', 'C'},
        UpperCase{"d", 'd', 'D'}, UpperCase{"e", 'e', 'E'}, UpperCase{"f", 'f', 'F'},
        UpperCase{"g", 'g', 'G'}, UpperCase{"h", 'h', 'H'}, UpperCase{"i", 'i', 'I'},
        UpperCase{"j", 'j', 'J'}, UpperCase{"k", 'k', 'K'}, UpperCase{"l", 'l', 'L'},
        UpperCase{"m", 'm', 'M'}, UpperCase{"n", 'n', 'N'}, UpperCase{"o", 'o', 'O'},
        UpperCase{"p", 'p', 'P'}, UpperCase{"q", 'q', 'Q'}, UpperCase{"r", 'r', 'R'},
        UpperCase{"s", 's', 'S'}, UpperCase{"t", 't', 'T'}, UpperCase{"u", 'u', 'U'},
        UpperCase{"v", 'v', 'V'}, UpperCase{"w", 'w', 'W'}, UpperCase{"x", 'x', 'X'},
        UpperCase{"y", 'y', 'Y'}, UpperCase{"z", 'z', 'Z'},
        // Beside the small letters, and the capitals with theirs.
        UpperCase{"Backquote", '`', '`'}, UpperCase{"OpeningBrace", '{', '{'},
        UpperCase{"VerticalBar", '|', '|'}, UpperCase{"At", '@', '@'},
        UpperCase{"OpeningBracket", '[', '['}, UpperCase{"CapitalA", 'A', 'A'},
        UpperCase{"CapitalZ", 'Z', 'Z'}, UpperCase{"Digit", '0', '0'}, UpperCase{"Blank", ' ', ' '},
        UpperCase{"Nul", 0x00, 0x00}, UpperCase{"Delete", 0x7F, 0x7F},
        // The seven CP437 letters with a capital of their own.
        UpperCase{"AUmlaut", 0x84, 0x8E}, UpperCase{"OUmlaut", 0x94, 0x99},
        UpperCase{"UUmlaut", 0x81, 0x9A}, UpperCase{"EAcute", 0x82, 0x90},
        UpperCase{"NTilde", 0xA4, 0xA5}, UpperCase{"ARing", 0x86, 0x8F},
        UpperCase{"CCedilla", 0x87, 0x80},
        // Their capitals stay, and so do the bytes beside them: letters that
        // have no capital in the rule among them.
        UpperCase{"CapitalCCedilla", 0x80, 0x80}, UpperCase{"ACircumflex", 0x83, 0x83},
        UpperCase{"AGrave", 0x85, 0x85}, UpperCase{"ECircumflex", 0x88, 0x88},
        UpperCase{"CapitalAUmlaut", 0x8E, 0x8E}, UpperCase{"CapitalARing", 0x8F, 0x8F},
        UpperCase{"CapitalEAcute", 0x90, 0x90}, UpperCase{"SmallAe", 0x91, 0x91},
        UpperCase{"OCircumflex", 0x93, 0x93}, UpperCase{"OGrave", 0x95, 0x95},
        UpperCase{"CapitalOUmlaut", 0x99, 0x99}, UpperCase{"CapitalUUmlaut", 0x9A, 0x9A},
        UpperCase{"UAcute", 0xA3, 0xA3}, UpperCase{"CapitalNTilde", 0xA5, 0xA5},
        UpperCase{"FeminineOrdinal", 0xA6, 0xA6}, UpperCase{"SharpS", 0xE1, 0xE1},
        UpperCase{"NoBreakSpace", 0xFF, 0xFF}),
    [](const ::testing::TestParamInfo<UpperCase>& p) { return std::string(p.param.name); });

TEST(UpperTextStringTest, EveryByteOfATextOnItsOwn) {
  EXPECT_EQ(UpperText("fido.zz \x81"
                      "ber a`z{"),
            "FIDO.ZZ \x9A"
            "BER A`Z{");
  EXPECT_EQ(UpperText(std::string("a\0z", 3)), std::string("A\0Z", 3));
  EXPECT_EQ(UpperText(""), "");
}

// ---- Unicode to CP437 ------------------------------------------------------------

// Every CP437 byte comes back from its character: ASCII from itself, 80h-FFh
// from the character Cp437Glyph shows for it.
TEST(Cp437ReverseTest, EveryByteComesBackFromItsCharacter) {
  for (int b = 0; b < 0x80; ++b) {
    EXPECT_EQ(static_cast<unsigned char>(UnicodeToCp437(static_cast<char32_t>(b))), b) << b;
  }
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char32_t c = Cp437Glyph(static_cast<unsigned char>(b));
    EXPECT_EQ(static_cast<unsigned char>(UnicodeToCp437(c)), b) << std::hex << b;
  }
}

struct ReverseCase {
  const char* name;
  char32_t character;
  unsigned char byte;
};

class Cp437ReverseTableTest : public ::testing::TestWithParam<ReverseCase> {};

TEST_P(Cp437ReverseTableTest, Maps) {
  EXPECT_EQ(static_cast<unsigned char>(UnicodeToCp437(GetParam().character)), GetParam().byte);
}

INSTANTIATE_TEST_SUITE_P(
    Cp437ReverseTest, Cp437ReverseTableTest,
    ::testing::Values(
        ReverseCase{"AUmlaut", 0x00E4, 0x84}, ReverseCase{"CapitalUUmlaut", 0x00DC, 0x9A},
        ReverseCase{"SharpS", 0x00DF, 0xE1}, ReverseCase{"Micro", 0x00B5, 0xE6},
        ReverseCase{"NoBreakSpace", 0x00A0, 0xFF}, ReverseCase{"BoxDrawing", 0x2554, 0xC9},
        ReverseCase{"MediumShade", 0x2592, 0xB1},
        // Characters CP437 lacks.
        ReverseCase{"Euro", 0x20AC, '?'}, ReverseCase{"GreekBeta", 0x03B2, '?'},
        ReverseCase{"Latin1OGrave", 0x00D2, '?'}, ReverseCase{"ReplacementChar", 0xFFFD, '?'},
        ReverseCase{"OutsideBmp", 0x1F600, '?'},
        // The screen glyphs of control bytes are shapes, not
        // characters of a name: they are not turned back into
        // control bytes.
        ReverseCase{"SmileyGlyphOf01", 0x263A, '?'}, ReverseCase{"HouseGlyphOf7F", 0x2302, '?'},
        // C1 control characters are no characters of CP437 either: 80h is
        // the c cedilla capital, not U+0080.
        ReverseCase{"C1First", 0x0080, '?'}, ReverseCase{"C1NextLine", 0x0085, '?'},
        ReverseCase{"C1ControlSequenceIntroducer", 0x009B, '?'}, ReverseCase{"C1Last", 0x009F, '?'},
        ReverseCase{"LastAsciiStays", 0x007F, 0x7F}, ReverseCase{"FirstAfterC1", 0x00A0, 0xFF}),
    [](const ::testing::TestParamInfo<ReverseCase>& p) { return std::string(p.param.name); });

TEST(Cp437ReverseTest, NoC1ControlCharacterBecomesAByte) {
  for (char32_t c = 0x80; c <= 0x9F; ++c) {
    EXPECT_EQ(UnicodeToCp437(c), '?') << std::hex << "U+" << static_cast<uint32_t>(c);
  }
  // In UTF-8 text: U+0080, U+008D and U+009F between two letters.
  EXPECT_EQ(Utf8ToCp437("a\xC2\x80"
                        "b\xC2\x8D"
                        "c\xC2\x9F"
                        "d"),
            "a?b?c?d");
}

TEST(Cp437ReverseTest, Utf8ConversionUsesTheSameMapping) {
  EXPECT_EQ(Utf8ToCp437("Gr\xC3\xBC\xC3\x9F"
                        "e \xE2\x98\xBA\xE2\x82\xAC"),
            "Gr\x81\xE1"
            "e ??");
}

// ---- Text that names a file ---------------------------------------------------

// A CP437 file name as the characters it shows: an umlaut, a box corner, the
// last byte (no-break space); ASCII and control bytes as they are.
TEST(Cp437TextToUtf8Test, GivesTheCharactersAndBackTheBytes) {
  EXPECT_EQ(Cp437TextToUtf8("C:\\J\x81rgen\\\xC9\xFF\x01\x7F"),
            "C:\\J\xC3\xBCrgen\\\xE2\x95\x94\xC2\xA0\x01\x7F");
  std::string every;
  for (int b = 1; b <= 0xFF; ++b) every.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp437(Cp437TextToUtf8(every)), every);
}

struct TextFromCase {
  const char* name;
  std::string utf8;
  size_t from;
  std::string rest;
};

class Utf8TextFromTest : public ::testing::TestWithParam<TextFromCase> {};

TEST_P(Utf8TextFromTest, CountsCharactersAsTheCp437TextHasThem) {
  const TextFromCase& c = GetParam();
  EXPECT_EQ(Utf8TextFrom(c.utf8, c.from), c.rest);
  // The rest is what stands behind the same column of the CP437 text.
  const std::string cp437 = Utf8ToCp437(c.utf8);
  EXPECT_EQ(Utf8ToCp437(c.rest), c.from <= cp437.size() ? cp437.substr(c.from - 1) : "");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8TextFromTest,
    ::testing::Values(TextFromCase{"FromTheFirst", "RulesPath C:\\", 1, "RulesPath C:\\"},
                      TextFromCase{"AsciiColumn", "RulesPath C:\\", 11, "C:\\"},
                      TextFromCase{"TwoByteCharactersBefore", "\xD0\xA4\xD0\xB8x", 3, "x"},
                      TextFromCase{"ThreeAndFourByteCharacters", "\xE2\x82\xAC\xF0\x9F\x98\x80yz",
                                   3, "yz"},
                      TextFromCase{"FromAMultiByteCharacter", "ab\xD0\xA4", 3, "\xD0\xA4"},
                      TextFromCase{"MalformedBytesCountOneEach", "\xFF\xC3x", 3, "x"},
                      TextFromCase{"PastTheEnd", "ab", 5, ""}),
    [](const ::testing::TestParamInfo<TextFromCase>& p) { return std::string(p.param.name); });

struct Utf16Case {
  const char* name;
  std::string bytes;
  bool bigEndian;
  std::string utf8;
};

class Utf16ToUtf8Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Test, ReadsTheByteOrderItIsGiven) {
  EXPECT_EQ(Utf16ToUtf8(GetParam().bytes, GetParam().bigEndian), GetParam().utf8);
}

// Expected from the code charts: A, Cyrillic Ef (U+0424), CR LF, the euro
// sign, and U+1F600 as a surrogate pair.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16ToUtf8Test,
    ::testing::Values(Utf16Case{"LittleEndian", std::string("A\0\x24\x04\r\0\n\0\xAC\x20", 10),
                                false, "A\xD0\xA4\r\n\xE2\x82\xAC"},
                      Utf16Case{"BigEndian", std::string("\0A\x04\x24\0\r\0\n\x20\xAC", 10), true,
                                "A\xD0\xA4\r\n\xE2\x82\xAC"},
                      Utf16Case{"SurrogatePair", std::string("\x3D\xD8\x00\xDE", 4), false,
                                "\xF0\x9F\x98\x80"},
                      Utf16Case{"LoneSurrogates",
                                std::string("\x3D\xD8"
                                            "A\0"
                                            "\x00\xDE",
                                            6),
                                false,
                                "\xEF\xBF\xBD"
                                "A\xEF\xBF\xBD"},
                      Utf16Case{"HighSurrogateAtTheEnd", "\x3D\xD8", false, "\xEF\xBF\xBD"},
                      Utf16Case{"NulAndCtrlZAreCharacters", std::string("\0\0\x1A\0", 4), false,
                                std::string("\0\x1A", 2)},
                      Utf16Case{"OddLastByteLeftOut", std::string("A\0B", 3), false, "A"}),
    [](const ::testing::TestParamInfo<Utf16Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tagmend

#include "base/cp437.h"

#include <gtest/gtest.h>

namespace tagmend {
namespace {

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
        ReverseCase{"SmileyGlyphOf01", 0x263A, '?'}, ReverseCase{"HouseGlyphOf7F", 0x2302, '?'}),
    [](const ::testing::TestParamInfo<ReverseCase>& p) { return std::string(p.param.name); });

TEST(Cp437ReverseTest, Utf8ConversionUsesTheSameMapping) {
  EXPECT_EQ(Utf8ToCp437("Gr\xC3\xBC\xC3\x9F"
                        "e \xE2\x98\xBA\xE2\x82\xAC"),
            "Gr\x81\xE1"
            "e ??");
}

}  // namespace
}  // namespace tagmend

// Code page 437: the character set of every text the program reads, writes
// and shows.
#pragma once

#include <cstdint>
#include <string>

namespace tagmend {

// The upper-case conversion of the program: a-z and the seven CP437 letters
// with a capital of their own (ae, oe, ue, e acute, n tilde, a ring, c cedilla).
std::string UpperText(const std::string& text);

// The Unicode character a CP437 byte shows on the PC screen (01h is U+263A,
// 7Fh U+2302, FEh U+25A0, ...). Byte 0 gives U+0000.
char32_t Cp437Glyph(unsigned char byte);

// The CP437 byte of a Unicode character: ASCII as it is, 80h-FFh from their
// characters; anything else, the screen glyphs of the control bytes
// included, becomes '?'.
char UnicodeToCp437(char32_t c);

// Appends the UTF-8 form of a Unicode character.
void AppendUtf8(char32_t c, std::string* out);

// Converts UTF-8 text to CP437; a character CP437 cannot hold, or a
// malformed byte, becomes '?'.
std::string Utf8ToCp437(const std::string& utf8);

}  // namespace tagmend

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

// CP437 text as the UTF-8 of the characters it stands for where it names a
// file: ASCII as it is (control bytes too, which no file name holds), 80h-FFh
// as their characters. Utf8ToCp437 gives the bytes back.
std::string Cp437TextToUtf8(const std::string& cp437);

// The UTF-8 text from its `from`-th character on (counted from 1, and as
// Utf8ToCp437 counts them: a malformed byte is one character); empty when it
// has fewer characters.
std::string Utf8TextFrom(const std::string& utf8, size_t from);

// UTF-16 text (little-endian or big-endian byte pairs, a lone last byte left
// out) as UTF-8; a surrogate without its pair becomes U+FFFD.
std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian);

}  // namespace tagmend

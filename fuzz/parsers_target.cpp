// The small parsers of the program, each against what it must give.
//
// Input: the first byte picks the parser (its value modulo 8), the rest is
// its text.
//   0 configuration lines (TAGMEND.CFG)
//   1 area list lines and their lookup (FIDOGER.BBS)
//   2 the "-P:" number
//   3 the name pattern ("name" NUL-or-LF "pattern") and the 8.3 rule
//   4 CP437 / UTF-8 conversion and the screen rendering
//   5 line splitting: the second byte sets how many bytes one read hands out
//   6 index encoding: lines of "name" TAB "area tag"
//   7 area tags of FILE and INDEX runs
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/run_driver.h"
#include "base/cp437.h"
#include "base/text.h"
#include "config/configuration.h"
#include "fuzz_support.h"
#include "index/index_mode_tag.h"
#include "index/rules_index.h"
#include "normalise/area_tag.h"
#include "platform/text_file.h"
#include "rulesfile/area_list.h"
#include "rulesfile/rules_files.h"
#include "scan/rules_scan.h"

using namespace tagmend;
using namespace tagmend::fuzz;

namespace {

// Fail does not return, so the code below a call may rely on its condition. The detail string is
// built on every call, also when the check holds, so its expression must be valid in both cases.
void Expect(bool ok, const std::string& what, const std::string& detail = std::string()) {
  if (!ok) Fail(what, detail);
}

bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

// Parses the text as TAGMEND.CFG on a fresh platform and compares both settings with a second
// reading made here. The screen is checked once the console is closed, so whatever the parser
// prints about odd bytes must be printable in either output form.
void FuzzConfiguration(const std::string& text, bool utf8) {
  MemoryPlatform p;
  p.utf8 = utf8;
  p.AddFile("TAGMEND.CFG", text);
  RunContext ctx(p);
  ctx.console.Open(false);
  ReadConfiguration(ctx);
  ctx.console.Close();
  CheckScreen(p.screen, utf8, false);
  // The last line that starts with a key sets it: everything from its value
  // column, however long.
  std::string rules;
  std::string fe;
  for (const std::string& line : ReferenceSplit(text).lines) {
    // The value starts at a fixed column, whatever byte stands before it: "RulesPath rules\" gives
    // "rules\" from column 10. A line of ten characters or fewer sets an empty value, which also
    // wipes the value of an earlier line.
    if (line.compare(0, 9, "RulesPath") == 0) rules = line.size() > 10 ? line.substr(10) : "";
    // The value column is 9 here, three behind the key: "FEPath   fe\" gives "fe\", while "FEPath
    // fe\" with a single blank leaves just "\".
    if (line.compare(0, 6, "FEPath") == 0) fe = line.size() > 9 ? line.substr(9) : "";
  }
  Expect(ctx.settings.rulesPath == rules, "RulesPath read wrongly",
         Escaped(ctx.settings.rulesPath) + " instead of " + Escaped(rules));
  Expect(ctx.settings.fePath == fe, "FEPath read wrongly",
         Escaped(ctx.settings.fePath) + " instead of " + Escaped(fe));
}

bool SameLine(const AreaListLine& a, const AreaListLine& b) {
  return a.key == b.key && a.entry == b.entry && a.areaTag == b.areaTag &&
         a.description == b.description;
}

// Builds a rules table from the keys found in the text itself, lets AreaList read the same text
// once for that table, then checks for each key that the line kept is the first one with that key
// and that it parses as the original does.
void FuzzAreaList(const std::string& text) {
  const std::vector<std::string> lines = ReferenceSplit(text).lines;
  std::vector<std::string> keys;
  for (const std::string& line : lines) {
    // A key is the first 12 bytes, so a shorter line gives none. Without a NUL, find returns npos,
    // which passes as at least 12; a NUL among the first 12 bytes drops the line.
    if (line.size() >= 12 && line.find('\0') >= 12) keys.push_back(line.substr(0, 12));
  }
  // The table the FILE loop reads once per run, for files named by the keys.
  MemoryPlatform p;
  p.AddFile("FIDOGER.BBS", text);
  // The length of the text picks the piece size, 0 to 4, so the same lookup is tried over
  // differently cut reads.
  p.readPiece = text.size() % 5;
  RunContext ctx(p);
  // Keys go in as the list has them, unsorted, and a key on two lines goes in twice; the lookup
  // must cope with both.
  for (const std::string& key : keys) {
    RulesFileEntry entry;
    entry.name = key;
    ctx.table.entries.push_back(entry);
  }
  const AreaList list = AreaList::Read(p, "FIDOGER.BBS", ctx.table);
  Expect(list.failure().ok(), "the area list could not be read");

  for (const std::string& key : keys) {
    Expect(AreaListKey(key) == key, "a lookup key that is not its own key", Escaped(key));
    // The first line with the key decides.
    const auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      // A match always turns up, because every key was cut from one of these lines, so the
      // iterator can be dereferenced below. A line shorter than 12 bytes never equals a key.
      return l.compare(0, 12, key) == 0;
    });
    AreaListLine expected;
    // An unusable first line still decides: the table must hold that very line, and parsing it
    // must fail again, instead of a later line with the same key taking over.
    const bool usable = ParseAreaListLine(*first, &expected);
    const std::string* loaded = list.LineOf(key);
    Expect(loaded != nullptr && *loaded == *first, "the table holds another line for a key",
           Escaped(key));
    if (loaded == nullptr) continue;
    AreaListLine found;
    Expect(ParseAreaListLine(*loaded, &found) == usable, "the lookup disagrees on a line",
           Escaped(*first));
    if (!usable) continue;
    Expect(SameLine(found, expected), "the lookup took another line", Escaped(key));
    Expect(expected.key == key, "a parsed key that is not the line's");
    Expect(expected.entry.size() <= 120, "an area list entry longer than 120");
    Expect(expected.description.size() <= 80, "an area list description longer than 80");
    Expect(expected.entry.compare(0, expected.areaTag.size(), expected.areaTag) == 0,
           "an area tag that does not start the entry");
    const std::vector<std::string> header = AutoCreatedHeader(expected);
    Expect(header.size() == 5, "a created header that is not five lines");
    for (const std::string& h : header) {
      // A CR or LF would split the header line in two, and a Ctrl-Z would end the text there,
      // hiding the rest of the rules file from the next read.
      Expect(!HasLineBreak(h) && h.find('\x1a') == std::string::npos,
             "a created header line that would break the file", Escaped(h));
    }
  }
}

// Tests the number twice: read directly, then as the -P: switch of a whole INDEX run, where it
// must show up in the date of the index stamp.
void FuzzHoldDays(const std::string& text) {
  const int16_t days = ReadHoldDays(text);
  // Plain decimal numbers of up to nine digits are read as they stand.
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // Skips the digits behind an optional sign. At most nine digits keep stol within a 32-bit long,
  // and a following '.', 'e' or 'E' is left out because the number could go on as a fraction or
  // exponent. "12abc" counts as plain 12, "1.5" does not.
  const size_t digits = text.find_first_not_of("0123456789", i);
  const size_t end = digits == std::string::npos ? text.size() : digits;
  const bool plain =
      end > i && end - i <= 9 &&
      (end == text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E'));
  if (plain) {
    const long value = std::stol(text.substr(0, end));
    // Values outside 16 bits stick at the limit: 40000 is held as 32767 and -40000 as -32768.
    const long held = std::clamp<long>(value, -32768, 32767);
    Expect(days == held, "a plain number read wrongly",
           Escaped(text) + " gave " + std::to_string(days));
  }
  // As a switch it ends at the first blank and sets the index stamp's date.
  const std::string word = text.substr(0, text.find(' '));
  MemoryPlatform p;
  // A fixed clock makes the expected date a constant, the same on each replay.
  p.clock = LocalTime{2026, 3, 30, 10, 16, 45, 0};
  p.arguments = {"INDEX -F -P:" + text};
  // An empty configuration leaves both paths empty, so the index is looked for under its bare name
  // below.
  p.AddFile("TAGMEND.CFG", "");
  RunProgram(p);
  const std::string index = p.Contents("RULELIST.FE");
  if (!index.empty()) CheckIndexLayout(index);
  const int16_t held = ReadHoldDays(UpperText(word));
  // A DOS date packs the year since 1980 above bit 9, the month above bit 5 and the day below: 46
  // * 512 + 3 * 32 + 30 = 23678. The hold days are added to this packed number, so 5 days give
  // 23683; zero or a negative number gives date 0.
  const unsigned today = (2026 - 1980) * 512 + 3 * 32 + 30;
  const unsigned expected = held > 0 ? std::min(today + static_cast<unsigned>(held), 0xFFFFu) : 0;
  const unsigned date = static_cast<unsigned char>(index[6]) |
                        (static_cast<unsigned>(static_cast<unsigned char>(index[7])) << 8);
  // Other switches inside the number are cut out before it is read; a tail
  // that holds more than the mode keyword is refused and writes no index.
  const std::string upperWord = UpperText(word);
  const bool onlyTheNumber = upperWord.find('/') == std::string::npos &&
                             upperWord.find("-F") == std::string::npos &&
                             upperWord.find("-P:") == std::string::npos;
  if (onlyTheNumber && !index.empty()) {
    Expect(date == expected, "the hold days gave another index date",
           Escaped(text) + ": " + std::to_string(date) + " instead of " + std::to_string(expected));
  }
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A plain dynamic-programming match, `*` any run of characters.
bool ReferenceMatch(const std::string& name, const std::string& pattern) {
  // row[n] tells whether the pattern read so far matches the first n characters of the name. At
  // the start only the empty name matches.
  std::vector<bool> row(name.size() + 1, false);
  row[0] = true;
  for (const char pc : pattern) {
    std::vector<bool> next(name.size() + 1, false);
    if (pc == '*') {
      bool any = false;
      for (size_t n = 0; n <= name.size(); ++n) {
        // A star matches any run, also an empty one, so once a shorter prefix has matched, all
        // longer ones do.
        any = any || row[n];
        next[n] = any;
      }
    } else {
      // Starts at 1, so next[0] stays false: a literal needs a character to match. For "AB.RUL"
      // against "*.RUL" the star sets all seven slots, '.' leaves only slot 3, and R, U, L move it
      // to slot 6, the whole name. '?' is a literal like any other.
      for (size_t n = 1; n <= name.size(); ++n) {
        next[n] = row[n - 1] && Upper(name[n - 1]) == Upper(pc);
      }
    }
    row.swap(next);
  }
  return row[name.size()];
}

void FuzzNamePattern(const std::string& text) {
  // The explicit length 2 keeps the NUL in the set; a plain C string would end before it.
  const size_t cut = text.find_first_of(std::string("\n\0", 2));
  const std::string name = text.substr(0, cut);
  const std::string pattern = cut == std::string::npos ? "*.RUL" : text.substr(cut + 1);
  // The limit bounds the cost of a match, which the reference makes grow with name length times
  // pattern length.
  if (name.size() > 64 || pattern.size() > 64) return;
  Expect(MatchesNamePattern(name, pattern) == ReferenceMatch(name, pattern),
         "the name pattern matched wrongly", Escaped(name) + " against " + Escaped(pattern));
  if (IsDosName(name)) {
    const std::string stored = StoredName(name);
    Expect(stored.size() == 12, "a stored name that is not 12 characters", Escaped(stored));
    Expect(BareName(stored) == AsciiUpperName(name), "a stored name that is not the name",
           Escaped(stored));
    // Without a dot, find gives npos and the check fails, so IsDosName must refuse a name that has
    // no extension.
    const size_t dot = name.find('.');
    Expect(dot >= 1 && dot <= 8 && name.size() - dot - 1 >= 1 && name.size() - dot - 1 <= 3,
           "an 8.3 name of the wrong shape", Escaped(name));
  }
  Expect(PrintableName(name).find_first_of(std::string("\x1b\x9b\r\n\0", 5)) == std::string::npos,
         "a shown name with control bytes", Escaped(name));
}

void FuzzCp437(const std::string& text) {
  const std::string cp437 = Utf8ToCp437(text);
  // Every UTF-8 character takes at least one byte and becomes one CP437 byte, so the result can
  // shrink but not grow.
  Expect(cp437.size() <= text.size(), "a conversion that made more characters");
  // Every CP437 text goes to UTF-8 and back unchanged, control bytes aside.
  std::string utf8;
  std::string expected;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    AppendUtf8(Cp437Glyph(b), &utf8);
    // Bytes 01h-1Fh and 7Fh are expected back as '?', everything else, NUL included, as it was:
    // 41h 07h 84h returns as 41h 3Fh 84h.
    expected.push_back((b >= 1 && b < 0x20) || b == 0x7F ? '?' : c);
  }
  Expect(Utf8ToCp437(utf8) == expected, "CP437 through UTF-8 came back changed", Escaped(text));
  Expect(UpperText(text).size() == text.size(), "upper case changed the length");
  Expect(UpperText(UpperText(text)) == UpperText(text), "upper case is not settled in one step");
  CheckScreen(RenderForScreen(text, true), true, false);
  CheckScreen(RenderForScreen(text, false), false, false);
  CheckScreen(RenderForScreen(cp437, true), true, false);
}

// Holds three line splitters and the rules file loader against one reference split, so that they
// cannot drift apart on line ends, Ctrl-Z or the byte order mark.
void FuzzLineSplitting(const std::string& text, size_t piece) {
  const ReferenceText reference = ReferenceSplit(text);
  Expect(SplitTextLines(text) == reference.lines, "SplitTextLines split wrongly", Escaped(text));
  std::vector<std::string> visited;
  ForEachTextLine(text, [&](const std::string& line) {
    visited.push_back(line);
    return true;
  });
  Expect(visited == reference.lines, "ForEachTextLine split wrongly", Escaped(text));

  MemoryPlatform p;
  // Small pieces put the CR and LF of one line end, or the bytes of a byte order mark, into
  // different reads, which the reader must join again.
  p.readPiece = piece;
  p.AddFile("A.RUL", text);
  TextLineReader reader(p);
  Expect(reader.Open("A.RUL").ok(), "the reader could not open the file");
  std::vector<std::string> read;
  std::string line;
  while (reader.NextLine(&line)) read.push_back(line);
  Expect(read == reference.lines, "the line reader split wrongly",
         Escaped(text) + " in pieces of " + std::to_string(piece));
  Expect(reader.byteOrderMark() == reference.byteOrderMark,
         "the reader missed the byte order mark");
  std::string tail;
  // Comes after NextLine has run out of lines, since the tail starts where they end.
  Expect(reader.ReadTail(&tail) && tail == reference.tail, "the reader lost the tail",
         Escaped(tail));

  // A rules file loads into the same lines, TABs as eight blanks, and a
  // rewrite of it unchanged gives the file back in CR LF form.
  const LoadedRulesFile loaded = LoadRulesFile(p, "A.RUL", LoadFor::Rewrite);
  // Exactly 1000 lines still load; with 1001 the status changes and the first 1000 are kept. The
  // comparisons below need the whole file, hence the return.
  if (reference.lines.size() > 1000) {
    Expect(loaded.status == LoadStatus::TooManyLines, "a file of more than 1000 lines was loaded");
    Expect(loaded.text.lines.size() == 1000, "a file of too many lines kept another line count");
    return;
  }
  Expect(loaded.status == LoadStatus::Loaded, "a rules file could not be loaded");
  const RulesText& rules = loaded.text;
  Expect(rules.lines.size() == reference.lines.size(), "a load with another line count");
  for (size_t n = 0; n < reference.lines.size(); ++n) {
    // Each TAB becomes eight blanks wherever it stands, not a jump to the next tab stop: "A", TAB,
    // "B" is ten characters long.
    Expect(rules.lines[n] == ReplaceAll(reference.lines[n], "\t", "        "),
           "a loaded line that is not the file's", Escaped(rules.lines[n]));
  }
  std::string rewritten = ReferenceSplit(RewrittenText(rules, {})).tail;
  Expect(rewritten == reference.tail, "a rewrite that changed the tail");
}

void FuzzIndexEncoding(const std::string& text) {
  RulesFileTable table;
  for (const std::string& line : ReferenceSplit(text).lines) {
    // A line without a TAB is all name and gets an empty tag, as substr up to npos takes the whole
    // line.
    const size_t tab = line.find('\t');
    const std::string name = line.substr(0, tab);
    if (!IsDosName(name)) continue;
    RulesFileEntry entry;
    entry.name = StoredName(name);
    entry.areaTag = tab == std::string::npos ? "" : line.substr(tab + 1);
    table.entries.push_back(entry);
  }
  // The layout check demands records in the order of their names, so the table is sorted before it
  // is encoded.
  std::sort(table.entries.begin(), table.entries.end(),
            [](const RulesFileEntry& a, const RulesFileEntry& b) { return a.name < b.name; });
  DosStamp stamp = 0;
  for (size_t i = 0; i < 4 && i < text.size(); ++i) {
    // The stamp comes from the first bytes of the same text, highest byte first: "ABCD" gives
    // 41424344h, which the index must store lowest byte first as 44h 43h 42h 41h at offsets 4 to
    // 7.
    stamp = (stamp << 8) | static_cast<unsigned char>(text[i]);
  }
  const std::string index = EncodeRulesIndex(table, stamp);
  CheckIndexLayout(index);
  for (size_t i = 0; i < 4; ++i) {
    Expect(static_cast<unsigned char>(index[4 + i]) == ((stamp >> (8 * i)) & 0xFF),
           "an index stamp byte out of place");
  }
  for (size_t k = 0; k < table.entries.size(); ++k) {
    // The tag field is 51 bytes wide: a longer tag is cut, a shorter one filled with NULs. That
    // leaves 13 bytes of the 64 for the name, 12 characters and a NUL. Record 0 starts at 64,
    // behind the header, with its name at 115.
    std::string tag = table.entries[k].areaTag.substr(0, 51);
    tag.resize(51, '\0');
    Expect(index.compare(64 * (k + 1), 51, tag) == 0, "an index tag field that is not the tag",
           Escaped(index.substr(64 * (k + 1), 51)));
    Expect(index.compare(64 * (k + 1) + 51, BareName(table.entries[k].name).size(),
                         BareName(table.entries[k].name)) == 0,
           "an index name field that is not the name");
  }
}

void FuzzAreaTags(const std::string& text) {
  for (const std::string& line : ReferenceSplit(text).lines) {
    const std::string tag = AreaTagOf(line);
    Expect(tag.size() <= 80, "a FILE-run area tag longer than 80", Escaped(tag));
    // A tag that upper-casing leaves unchanged is already in upper case. A colon is allowed here,
    // but not in the INDEX-run tag below.
    Expect(tag.find(' ') == std::string::npos && UpperText(tag) == tag,
           "a FILE-run area tag not in FastEcho's form", Escaped(tag));
    const auto indexTag = IndexModeAreaTag(line);
    if (!indexTag) {
      Expect(FindText(UpperText(line), "AREA") == 0, "an area line without a tag", Escaped(line));
      continue;
    }
    Expect(indexTag->find_first_of(" :") == std::string::npos && UpperText(*indexTag) == *indexTag,
           "an INDEX-run area tag not in FastEcho's form", Escaped(*indexTag));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no byte to pick a parser with.
  if (size == 0 || size > 16 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      // The top bit picks the UTF-8 screen without touching the choice of parser, since 80h is a
      // multiple of 8: both 00h and 80h lead here.
      FuzzConfiguration(text, (data[0] & 0x80) != 0);
      break;
    case 1:
      FuzzAreaList(text);
      break;
    case 2:
      FuzzHoldDays(text);
      break;
    case 3:
      FuzzNamePattern(text);
      break;
    case 4:
      FuzzCp437(text);
      break;
    case 5:
      // substr(1) throws on an empty string, so an input of one byte is passed on as it is, with
      // piece size 0. A second byte of 0Bh gives pieces of 3.
      FuzzLineSplitting(text.empty() ? text : text.substr(1),
                        text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 8);
      break;
    case 6:
      FuzzIndexEncoding(text);
      break;
    case 7:
      FuzzAreaTags(text);
      break;
  }
  return 0;
}

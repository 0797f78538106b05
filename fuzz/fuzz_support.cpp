/*
 * Turns raw fuzz bytes into a small system on a MemoryPlatform and judges what a run leaves
 * behind. ParseSystemInput cuts the bytes into blocks and entries, and InstallSystem puts these on
 * the platform; the check functions then read the screen text, the recorded appends, the index
 * bytes or a rules file before and after. A check calls Fail at the first breach, which ends the
 * process, so later steps may build on what earlier ones established. The expected forms are
 * spelled out here or come from ReferenceSplit; only CheckScreen borrows a table of the program,
 * through Cp437Glyph.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/cp437.h"

namespace tagmend::fuzz {
namespace {

// File times the entries get in turn: ordinary ones with and without a
// sub-second part, odd seconds, the DOS limits and beyond them.
constexpr FileTime kEntryTimes[] = {
    {1'600'000'000, 0},
    {1'600'000'001, 123'456'789},
    {315'532'800, 0},
    {330'523'200, 500'000'000},  // 1980-06-15 12:00:00
    {0, 0},
    {-86'400, 0},
    {4'354'819'198, 0},
    {4'354'819'200, 999'999'999},  // 2107-12-31 23:59:58, then 2108
    {2'524'608'000, 0},
    {1'700'000'003, 1},
    {253'402'300'799, 999'999'999},
};
// InstallSystem takes its position modulo this count, so a time can be added above without a
// change there, though that shifts which times existing inputs get.
constexpr size_t kEntryTimeCount = sizeof(kEntryTimes) / sizeof(kEntryTimes[0]);

// Must name exactly the characters that the switch in ParseSystemInput handles: one added here
// alone would vanish from the name without setting a flag.
bool IsMarker(char c) {
  return c == '+' || c == '|' || c == '!' || c == '<' || c == '>' || c == '#';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsTimeOfDay(const std::string& s) {
  return s.size() == 8 && IsDigit(s[0]) && IsDigit(s[1]) && s[2] == ':' && IsDigit(s[3]) &&
         IsDigit(s[4]) && s[5] == ':' && IsDigit(s[6]) && IsDigit(s[7]);
}

// Accepts two forms: the four-byte reset, or the prefix with 30-37 or 90-97 and 'm' behind it, ten
// bytes in all, such as ESC[0;40;37m. The length is set only on success, and CheckScreen steps
// over the sequence by it. `at` must not lie past the end, or compare throws.
bool ValidColourSequence(const std::string& screen, size_t at, size_t* length) {
  static const std::string kReset = "\x1b[0m";
  if (screen.compare(at, kReset.size(), kReset) == 0) {
    *length = kReset.size();
    return true;
  }
  static const std::string kPrefix = "\x1b[0;40;";
  if (screen.compare(at, kPrefix.size(), kPrefix) != 0) return false;
  const size_t n = at + kPrefix.size();
  // The length is tested first, so a sequence cut off by the end of the screen is refused rather
  // than read past.
  if (n + 3 > screen.size() || screen[n + 2] != 'm') return false;
  const bool normal = screen[n] == '3' || screen[n] == '9';
  if (!normal || screen[n + 1] < '0' || screen[n + 1] > '7') return false;
  *length = kPrefix.size() + 3;
  return true;
}

// Decodes one UTF-8 character strictly; 0 when the bytes are no valid form.
size_t DecodeUtf8(const std::string& s, size_t at, char32_t* c) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  size_t n = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (b0 < 0x80) return *c = b0, 1;
  // The three masks exclude one another, so at most one line takes effect. A continuation byte
  // (80h-BFh) or one from F8h up leaves n at 0 and is refused below. `least` is the smallest value
  // that needs this many bytes.
  if ((b0 & 0xE0) == 0xC0) n = 2, value = b0 & 0x1F, least = 0x80;
  if ((b0 & 0xF0) == 0xE0) n = 3, value = b0 & 0x0F, least = 0x800;
  if ((b0 & 0xF8) == 0xF0) n = 4, value = b0 & 0x07, least = 0x10000;
  if (n == 0 || at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: E2 82 AC starts as 2h, becomes 82h and then 20ACh.
    value = (value << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C0 AF gives 2Fh, below 80h), values past the end of Unicode, and
  // surrogates.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return n;
}

}  // namespace

// The result holds at least one block, even for empty data. Neighbouring markers cannot share a
// newline: in "a\n%%\n%%\nb" the search goes on behind the first marker, so the second block is
// "%%\nb".
std::vector<std::string> SplitBlocks(const std::string& data) {
  std::vector<std::string> blocks;
  const std::string marker = kBlockMarker;
  size_t start = 0;
  for (;;) {
    const size_t at = data.find(marker, start);
    if (at == std::string::npos) {
      blocks.push_back(data.substr(start));
      return blocks;
    }
    blocks.push_back(data.substr(start, at - start));
    start = at + marker.size();
  }
}

SystemInput ParseSystemInput(const std::string& data) {
  const std::vector<std::string> blocks = SplitBlocks(data);
  SystemInput input;
  input.argument = blocks[0];
  if (blocks.size() > 1) input.surroundings = blocks[1];
  for (size_t i = 2; i < blocks.size(); ++i) {
    const std::string& s = blocks[i];
    const size_t lineEnd = s.find('\n');
    // Without a line end lineEnd is npos, so the whole block is the name and the contents stay
    // empty.
    std::string name = s.substr(0, lineEnd);
    SystemInput::Entry entry;
    entry.contents = lineEnd == std::string::npos ? std::string() : s.substr(lineEnd + 1);
    size_t flags = 0;
    // Flags may come in any order and repeat: "+#docs" is the folder docs whose listing fails. The
    // first other character ends them, so a name that itself begins with a flag character cannot
    // be described.
    while (flags < name.size() && IsMarker(name[flags])) {
      switch (name[flags]) {
        case '+':
          entry.folder = true;
          break;
        case '|':
          entry.special = true;
          break;
        case '!':
          entry.readOnly = true;
          break;
        case '<':
          entry.failRead = true;
          break;
        case '>':
          entry.failReplace = true;
          break;
        case '#':
          entry.failListing = true;
          break;
      }
      ++flags;
    }
    entry.name = name.substr(flags);
    input.entries.push_back(std::move(entry));
  }
  return input;
}

// The letters take effect in order, so of 'd' and 'm' the later one decides TERM.
void InstallSystem(const SystemInput& input, MemoryPlatform* p, size_t maxEntries) {
  size_t timeShift = 0;
  for (const char c : input.surroundings) {
    switch (c) {
      case 'u':
        p->utf8 = true;
        break;
      case 't':
        p->stdoutTerminal = true;
        break;
      case 'e':
        p->stderrTerminal = true;
        break;
      case 'b':
        p->stdoutBroken = true;
        break;
      case 'n':
        p->env["NO_COLOR"] = "1";
        break;
      case 'd':
        p->env["TERM"] = "dumb";
        break;
      case 'm':
        p->env["TERM"] = "xterm-mono";
        break;
      case 'c':
        p->clock = LocalTime{2044, 2, 29, 23, 59, 59, 60};
        break;
      case 'k':
        // Counts from 1 to 7 and then starts again at 1, so more letters never give a larger
        // piece.
        p->readPiece = p->readPiece % 7 + 1;
        break;
      default:
        // Digits add up: "34" shifts the table by 7.
        if (IsDigit(c)) timeShift += static_cast<size_t>(c - '0');
    }
  }
  size_t used = 0;
  for (const SystemInput::Entry& entry : input.entries) {
    // The count goes up as it is tested, so `used` is already 1 for the first entry; a file there
    // gets kEntryTimes[1] when nothing shifts the table. Folders and special entries use up a
    // place too.
    if (used++ == maxEntries) break;
    // The folder flag outranks the special one, and the read-only flag reaches plain files only.
    if (entry.folder) {
      p->AddFolder(entry.name);
    } else if (entry.special) {
      p->AddSpecial(entry.name);
    } else {
      p->AddFile(entry.name, entry.contents, kEntryTimes[(used + timeShift) % kEntryTimeCount],
                 entry.readOnly);
    }
    // Failures are set by name whatever the entry's kind, and one entry may carry several.
    if (entry.failRead) p->FailRead(entry.name, kDosAccessDenied);
    if (entry.failReplace) p->FailReplace(entry.name, kDosDiskFull);
    if (entry.failListing) p->FailListing(entry.name, kDosTooManyOpenFiles);
  }
}

bool ColoursAllowed(const MemoryPlatform& p) {
  // An empty NO_COLOR counts as not set, and only the exact value "dumb" bars colours, so
  // TERM=xterm-mono still allows them.
  const auto noColor = p.env.find("NO_COLOR");
  const auto term = p.env.find("TERM");
  return p.stdoutTerminal && (noColor == p.env.end() || noColor->second.empty()) &&
         (term == p.env.end() || term->second != "dumb");
}

void Fail(const std::string& what, const std::string& detail) {
  std::fprintf(stderr, "CHECK FAILED: %s\n%s\n", what.c_str(), detail.c_str());
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

// The backslash is escaped as well, so \x1B in a message always stands for one byte and never for
// literal text. `limit` counts input bytes, each of which can grow to four characters.
std::string Escaped(const std::string& bytes, size_t limit) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

// The order of the branches matters: escapes and line ends are consumed before the control
// character tests, which would otherwise refuse them.
void CheckScreen(const std::string& screen, bool utf8, bool colours) {
  size_t i = 0;
  while (i < screen.size()) {
    const auto b = static_cast<unsigned char>(screen[i]);
    size_t length = 0;
    if (b == 0x1B) {
      if (!colours) Fail("a colour sequence where colours are off", Escaped(screen.substr(i, 16)));
      if (!ValidColourSequence(screen, i, &length)) {
        Fail("an escape that is no colour sequence", Escaped(screen.substr(i, 16)));
      }
      i += length;
      continue;
    }
    if (b == '\n') {
      ++i;
      continue;
    }
    if (!utf8) {
      if (b < 0x20 || b > 0x7E) {
        Fail("a byte outside 20h-7Eh on the screen",
             Escaped(screen.substr(i > 20 ? i - 20 : 0, 40)));
      }
      ++i;
      continue;
    }
    char32_t c = 0;
    length = DecodeUtf8(screen, i, &c);
    if (length == 0) Fail("malformed UTF-8 on the screen", Escaped(screen.substr(i, 8)));
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      Fail("a control character on the screen", Escaped(screen.substr(i > 20 ? i - 20 : 0, 40)));
    }
    // Every character shown is the glyph of one CP437 byte.
    bool glyph = false;
    // The search can start at 1 because a NUL has already been refused as a control character.
    for (int byte = 1; byte < 256 && !glyph; ++byte) {
      glyph = Cp437Glyph(static_cast<unsigned char>(byte)) == c;
    }
    if (!glyph) Fail("a character that is no CP437 glyph", Escaped(screen.substr(i, 8)));
    i += length;
  }
}

void CheckLogAppends(const MemoryPlatform& p) {
  for (const auto& [path, bytes] : p.appends) {
    if (AsciiUpperName(NameOfPath(path)) != "TAGMEND.LOG") Fail("an append to another file", path);
    if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) {
      Fail("a log append that is no whole line", Escaped(bytes));
    }
    const std::string line = bytes.substr(0, bytes.size() - 2);
    if (line.find_first_of("\r\n") != std::string::npos) {
      Fail("a log line with a line break inside", Escaped(bytes));
    }
    if (line.empty()) Fail("an empty log line");
    if (line[0] == ' ' && line.compare(0, 2, "  ") != 0) continue;   // a continuation line
    if (line.compare(0, 20, "----------  TAGMEND ") == 0) continue;  // the run header
    const std::string marker = line.substr(0, 2);
    // An entry with the blank marker has its time of day at column 2, so a first non-blank at
    // column 20 or later marks wrapped text. A line of blanks alone passes too, since npos is
    // above 20.
    if (marker == "  " && line.find_first_not_of(' ') >= 20) continue;  // a continuation
    if (marker != "# " && marker != "+ " && marker != "  " && marker != "! ") {
      Fail("a log line without its marker", Escaped(bytes));
    }
    // The marker fills columns 0-1, the time 2-9 and the blanks 10-11, as in "+ 10:16:45  ".
    if (!IsTimeOfDay(line.substr(2, 8)) || line.compare(10, 2, "  ") != 0) {
      Fail("a log entry without its time of day", Escaped(bytes));
    }
  }
}

void CheckIndexLayout(const std::string& index) {
  constexpr size_t kRecord = 64;
  // Also guards the header reads below, which need the first 64 bytes to exist.
  if (index.size() < kRecord || index.size() % kRecord != 0) {
    Fail("an index whose length is no multiple of 64", std::to_string(index.size()));
  }
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(index[at]); };
  if (byte(0) != 0 || byte(1) != 1) Fail("an index header without 00h 01h", Escaped(index, 8));
  // The low byte comes first: 3000 records are stored as B8h 0Bh, in an index of 3001 * 64 =
  // 192064 bytes. The header takes the room of one record, hence the 1 taken off below.
  const size_t count = byte(2) | (static_cast<size_t>(byte(3)) << 8);
  if (count != index.size() / kRecord - 1) {
    Fail("an index count that is not its number of records",
         std::to_string(count) + " for " + std::to_string(index.size()) + " bytes");
  }
  if (count > 3000) Fail("an index of more than 3000 records", std::to_string(count));
  // Bytes 4 to 7 hold the stamp, whose right value is not known here; FuzzIndexEncoding compares
  // them.
  for (size_t i = 8; i < kRecord; ++i) {
    if (byte(i) != 0) Fail("a reserved index header byte that is not 0", std::to_string(i));
  }
  std::string previous;
  for (size_t k = 1; k <= count; ++k) {
    const std::string record = index.substr(k * kRecord, kRecord);
    // The tag fills 51 bytes and the name the 13 behind it: 8 + dot + 3, and room for at least one
    // NUL.
    const std::string field = record.substr(51, 13);
    const size_t nul = field.find('\0');
    if (nul == 0 || nul == std::string::npos)
      Fail("an index record without a name", Escaped(field));
    if (field.find_first_not_of('\0', nul) != std::string::npos) {
      Fail("an index name followed by more than NULs", Escaped(field));
    }
    const std::string name = field.substr(0, nul);
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 8 || name.size() - dot - 1 < 1 ||
        name.size() - dot - 1 > 3 || name.find('.', dot + 1) != std::string::npos) {
      Fail("an index name that is no 8.3 name", Escaped(name));
    }
    if (AsciiUpperName(name) != name) Fail("an index name in lower case", Escaped(name));
    // Equal neighbours pass; only a falling order fails.
    if (name < previous) Fail("index records out of name order", previous + " before " + name);
    previous = name;
  }
}

ReferenceText ReferenceSplit(const std::string& contents) {
  ReferenceText text;
  size_t i = 0;
  if (contents.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.byteOrderMark = true;
    i = 3;
  }
  std::string line;
  bool open = false;  // a line has begun (bytes or a line end pending)
  while (i < contents.size()) {
    const char c = contents[i];
    if (c == '\x1a') {
      text.tail = contents.substr(i);
      break;
    }
    if (c == '\r' || c == '\n') {
      text.lines.push_back(line);
      line.clear();
      open = false;
      // CR LF is one line end, but LF CR is two: "a\n\rb" gives "a", an empty line and "b".
      i += (c == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    line.push_back(c);
    open = true;
    ++i;
  }
  // A text that stops at a line end has no empty line behind it: "a\r\n" is one line, "a\r\nb" is
  // two.
  if (open) text.lines.push_back(line);
  return text;
}

void CheckRewrittenRulesFile(const std::string& path, const std::string& before,
                             const std::string& after) {
  const ReferenceText old = ReferenceSplit(before);
  const ReferenceText now = ReferenceSplit(after);
  if (old.byteOrderMark != now.byteOrderMark) Fail("a rewrite that lost its byte order mark", path);
  if (old.tail != now.tail) Fail("a rewrite that changed the bytes from Ctrl-Z on", path);
  // Every line the rewrite writes ends in CR LF.
  const size_t textEnd = after.size() - now.tail.size();
  const size_t textStart = now.byteOrderMark ? 3 : 0;
  // Stops before the tail, whose bytes are carried over as they are and may hold lone CRs or LFs.
  for (size_t i = textStart; i < textEnd; ++i) {
    if (after[i] == '\n' && (i == 0 || after[i - 1] != '\r')) Fail("a lone LF in a rewrite", path);
    if (after[i] == '\r' && (i + 1 >= textEnd || after[i + 1] != '\n')) {
      Fail("a lone CR in a rewrite", path);
    }
  }
  if (textEnd > textStart && after.compare(textEnd - 2, 2, "\r\n") != 0) {
    Fail("a rewrite whose last line has no line end", path);
  }
  size_t added = 0;
  // Past this test the counts differ by exactly `added`, so now.lines[n + added] exists for every
  // n below.
  if (now.lines.size() == old.lines.size() + 5) {
    added = 5;
  } else if (now.lines.size() != old.lines.size()) {
    Fail(
        "a rewrite that changed the number of lines",
        path + ": " + std::to_string(old.lines.size()) + " -> " + std::to_string(now.lines.size()));
  }
  bool areaLineSeen = false;
  for (size_t n = 0; n < old.lines.size(); ++n) {
    std::string expected;
    for (const char c : old.lines[n]) {
      if (c == '\t') {
        expected += "        ";
      } else {
        expected.push_back(c);
      }
    }
    // Tested on the expanded line, so "Area", one TAB and ":" counts as well. Only the first such
    // line is excused, and it is noted before the skip below: one inside the first 20 lines uses
    // up the exemption.
    const bool areaLine = !areaLineSeen && expected.compare(0, 13, "Area        :") == 0;
    areaLineSeen = areaLineSeen || areaLine;
    if (n < 20 || areaLine) continue;  // the header region and the area line may be re-laid
    // With a created header, the old line at index 20 is looked up at index 25.
    if (now.lines[n + added] != expected) {
      Fail("a rewrite that changed a body line", path + " line " + std::to_string(n + 1) + ": " +
                                                     Escaped(expected) + " -> " +
                                                     Escaped(now.lines[n + added]));
    }
  }
}

std::string AsciiUpperName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsIndexName(const std::string& name) {
  const std::string upper = AsciiUpperName(name);
  return upper.size() >= 11 && upper.compare(upper.size() - 11, 11, "RULELIST.FE") == 0;
}

// Only '/' separates parts; a path that ends in one gives an empty name.
std::string NameOfPath(const std::string& canonical) {
  const size_t cut = canonical.find_last_of('/');
  return cut == std::string::npos ? canonical : canonical.substr(cut + 1);
}

std::string AppendedLog(const MemoryPlatform& p) {
  std::string log;
  for (const auto& append : p.appends) log += append.second;
  return log;
}

std::multiset<std::string> ReportedRewrites(const std::string& log) {
  std::multiset<std::string> names;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 2;
    static const std::string kCheck = "  Check : ";
    // The marker and the time fill columns 0-9, this text 10-19 and the stored name 20-31; the
    // words searched below start at 32.
    if (line.compare(0, 2, "+ ") != 0 || line.compare(10, kCheck.size(), kCheck) != 0) continue;
    const std::string stored = line.substr(10 + kCheck.size(), 12);
    const std::string words = line.substr(10 + kCheck.size() + 12);
    // A file without an area line whose header was re-laid is written
    // twice: once mended, once more with the header made for it.
    for (const char* word : {"Modified ", "AreaID auto added"}) {
      // A line that holds both texts counts twice, which is why the result is a multiset.
      if (words.find(word) != std::string::npos) names.insert(stored.substr(0, stored.find('\0')));
    }
  }
  return names;
}

}  // namespace tagmend::fuzz

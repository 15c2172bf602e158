// Findings rendered from their data in English and in the problem table's Japanese: every phrase
// and every kind, each line in one language, names and numbers where the templates put them.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "codepage/codepage.h"
#include "paradox/findings.h"
#include "paradox/table_file.h"
#include "support/fixture_builder.h"
#include "support/message_catalogue.h"
#include "vell32/messages.h"
#include "problem_list.h"
#include "vell32/operations.h"
#include "vell32/test_support.h"

namespace {

using px::Finding;
using px::FindingKind;
using px::FindingValue;
using px::Phrase;

// Expands the PX_FINDING_PHRASES list with PHRASE_ENTRY, which keeps only each entry's name as
// Phrase::k<name> and drops its text. Every phrase added to that list is therefore covered by each
// test below without editing them.
std::vector<Phrase> allPhrases() {
  return {
#define PHRASE_ENTRY(name, text) Phrase::k##name,
      PX_FINDING_PHRASES(PHRASE_ENTRY)
#undef PHRASE_ENTRY
  };
}

// Walks the kinds' underlying numbers from kFileTooShort up to kStaleLockFiles inclusive. This
// relies on the kinds between those two being numbered without gaps; a kind declared outside that
// range is never visited.
std::vector<FindingKind> allKinds() {
  std::vector<FindingKind> kinds;
  for (auto k = static_cast<std::uint16_t>(FindingKind::kFileTooShort);
       k <= static_cast<std::uint16_t>(FindingKind::kStaleLockFiles); ++k)
    kinds.push_back(static_cast<FindingKind>(k));
  return kinds;
}

// Collects the distinct {word} tokens of a template. Duplicates collapse and order does not count,
// so "{n} of {n} in {name}" gives {"{n}", "{name}"}.
std::set<std::string> placeholders(std::string_view text) {
  std::set<std::string> keys;
  const std::string s(text);
  // Only lowercase letters inside braces match, so a brace holding digits or capitals is not taken
  // as a placeholder.
  const std::regex key(R"(\{[a-z]+\})");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), key); it != std::sregex_iterator(); ++it)
    keys.insert(it->str());
  return keys;
}

// What is left of a Japanese line for ASCII letters to show in: names, file names, hex numbers and
// the format's own names of things (Paradox, .PX, BLOB, BCD ...) taken out.
std::string withoutNames(std::string line, const std::vector<std::string>& names = {"Flag", "会員"}) {
  // Removes every occurrence of each name. The !n.empty() guard is needed because find("") always
  // returns 0, so an empty name would erase nothing and loop forever. The default names are the
  // two field names the problem-table test uses.
  for (const std::string& n : names)
    for (std::size_t at; !n.empty() && (at = line.find(n)) != std::string::npos;) line.erase(at, n.size());
  // Lowercase hex numbers and the format's own terms are removed too. Any ASCII letter that
  // survives is English that was not translated.
  static const std::regex allowed(R"(0x[0-9a-f]+|Paradox|\.PX|\.MB|BLOB|BCD|OLE|KB)");
  return std::regex_replace(line, allowed, "");
}

// Only letters count; digits, spaces and punctuation may appear in a Japanese line.
bool hasAsciiLetter(const std::string& s) {
  for (const unsigned char c : s)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return false;
}

// Any byte of 0x80 or above is part of a multibyte UTF-8 character, so an English line must have
// none. Reading unsigned char keeps the comparison working where char is signed.
bool hasNonAscii(const std::string& s) {
  for (const unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

// A name in capitals that no translation contains. withoutNames strips it from Japanese lines
// before the letter check.
constexpr char kName[] = "ZQNAME";

// Builds a value for phrase p: the numbers 12, 34, 56, then name and a overridden only for the
// placeholders the English template has. Order matters: a template with both {kind} and {type}
// ends with a = 0x01.
FindingValue sample(Phrase p) {
  FindingValue v = px::say(p, 12, 34, 56);
  if (placeholders(px::phraseTemplate(p)).count("{name}")) v.name = kName;
  if (placeholders(px::phraseTemplate(p)).count("{kind}")) v.a = static_cast<std::int64_t>(FindingKind::kChainLoop);
  if (placeholders(px::phraseTemplate(p)).count("{type}")) v.a = 0x01;  // alpha
  return v;
}

// If the placeholder sets differ, a Japanese line would either show a raw brace or drop a value
// the English one shows.
TEST(FindingWords, EachJapanesePhraseHasTheEnglishOnesPlaceholders) {
  for (const Phrase p : allPhrases()) {
    SCOPED_TRACE(px::phraseKey(p));
    EXPECT_FALSE(px::phraseTemplate(p).empty());
    EXPECT_EQ(placeholders(vell::japanesePhrase(p)), placeholders(px::phraseTemplate(p)));
  }
}

// insert(...).second is false on a repeated key, so any two phrases sharing a key fail here. The
// three pinned counts fix how many numbers those phrases take.
TEST(FindingWords, PhraseKeysAreStableAndDistinct) {
  std::set<std::string> keys;
  for (const Phrase p : allPhrases()) EXPECT_TRUE(keys.insert(px::phraseKey(p)).second) << px::phraseKey(p);
  EXPECT_EQ(px::phraseKey(Phrase::kBlockWithin), "block-within");
  EXPECT_EQ(px::phraseNumbers(Phrase::kBlockWithin), 3u);
  EXPECT_EQ(px::phraseNumbers(Phrase::kAreaOffsetsDoNotFit), 7u);
  EXPECT_EQ(px::phraseNumbers(Phrase::kParadoxHeader), 0u);
}

// Every phrase, as the expected part of a finding about a named field of a block, in both languages.
TEST(FindingWords, EveryPhraseRendersWhollyInEachLanguage) {
  for (const Phrase p : allPhrases()) {
    SCOPED_TRACE(px::phraseKey(p));
    // rfind with position 0 is a prefix test, so it skips phrases whose key starts with "line-".
    if (px::phraseKey(p).rfind("line-", 0) == 0) continue;  // frames of a whole line, not values
    Finding f;
    f.kind = FindingKind::kFieldValueInvalid;
    f.file = "ORDERS.DB";
    f.block = 7;
    f.record = 3;
    f.field = 1;
    f.expected = sample(p);
    // 42405 is distinctive enough that finding it in both lines proves the found value was
    // rendered.
    f.found = px::number(42405);
    f.detail = sample(p);
    const std::string english = px::describe(f, px::englishWords(), "Amount");
    const std::string japanese = vell::describeInJapanese(f, "金額");
    EXPECT_FALSE(hasNonAscii(english)) << english;
    // Only kName is stripped, because the field name here is 金額, which has no ASCII letters.
    EXPECT_FALSE(hasAsciiLetter(withoutNames(japanese, {kName}))) << japanese;
    for (const std::string& line : {english, japanese}) {
      EXPECT_EQ(line.find('{'), std::string::npos) << "a placeholder left unfilled: " << line;
      EXPECT_NE(line.find("42405"), std::string::npos) << line;
      // sample sets name only for templates with {name}, so only those are required to show kName.
      if (f.expected.name == kName) {
        EXPECT_NE(line.find(kName), std::string::npos) << line;
      }
    }
    // f.field is 1 but the text says field 2: field numbers are shown counting from one. The
    // Japanese line below shows the same.
    EXPECT_NE(english.find("field 2 (Amount)"), std::string::npos) << english;
    EXPECT_NE(japanese.find("フィールド 2「金額」"), std::string::npos) << japanese;
  }
}

// A kind within the range must have its own name and a Japanese text. Rendered with no field name,
// that text must have no ASCII letters even with no names stripped, and its English message must
// be pure ASCII.
TEST(FindingWords, EveryKindHasAJapaneseTextWithoutEnglishWords) {
  for (const FindingKind k : allKinds()) {
    SCOPED_TRACE(std::string(px::kindName(k)));
    EXPECT_NE(px::kindName(k), "unknown finding");
    Finding f;
    f.kind = k;
    const std::string japanese = vell::describeInJapanese(f, "");
    EXPECT_FALSE(hasAsciiLetter(withoutNames(japanese, {}))) << japanese;
    EXPECT_FALSE(hasNonAscii(f.message())) << f.message();
  }
}

// The findings real damage makes, as the checker words them: the English message keeps its
// wording, and the problem table's line is all Japanese.
TEST(FindingWords, FindingsOfRealDamageReadTheSameInEnglish) {
  struct Case {
    Finding finding;
    const char* english;
    const char* japanese;
  };
  // Builds a finding about NOTES.DB at the given block. detail defaults to an empty value, as in
  // the free-blocks case.
  const auto finding = [](FindingKind kind, std::uint32_t block, FindingValue expected, FindingValue found,
                          FindingValue detail = {}) {
    Finding f;
    f.kind = kind;
    f.file = "NOTES.DB";
    f.block = block;
    f.expected = std::move(expected);
    f.found = std::move(found);
    f.detail = std::move(detail);
    return f;
  };
  // Each case pins the exact English and Japanese text, including the block in brackets and the
  // detail phrase after the found value.
  const Case cases[] = {
      {finding(FindingKind::kLinkPastEnd, 3, px::say(Phrase::kBlockWithin, 1, 4), px::number(42405),
               px::say(Phrase::kNextBlockLink)),
       "NOTES.DB: block 3: link past the last block, expected a block within 1 .. 4, found 42405 (the link to the "
       "next block)",
       "ブロックのリンクがファイルの外を指しています（ブロック 3）。期待: 1〜4 のブロック。実際: 42405。次ブロックへのリンク"},
      {finding(FindingKind::kBlockWiped, 2, px::say(Phrase::kHeaderAndRows), px::say(Phrase::kZeroBytesOnly)),
       "NOTES.DB: block 2: block wiped, expected a block header and rows, found nothing but zero bytes",
       "ブロックの中身がすべてゼロで消えています（ブロック 2）。期待: ブロックヘッダーとレコード。実際: ゼロのバイトだけ"},
      {finding(FindingKind::kFreeBlocksPresent, 5, {}, px::say(Phrase::kBlocks, 2)),
       "NOTES.DB: block 5: free blocks present, found 2 blocks",
       "空きブロックがあります（ブロック 5）。実際: 2 ブロック"},
      {finding(FindingKind::kSortOrderUnknown, 0, px::say(Phrase::kDocumentedSortOrder), px::say(Phrase::kHex, 0x4d),
               px::sayNamed(Phrase::kNamedKeysComparedAsBytes, "ascii")),
       "NOTES.DB: sort order unknown, expected a documented sort order, found 0x4d (sort order ascii: alpha keys "
       "are compared as bytes and their order is not judged)",
       "未知のソート順です。期待: 形式の定めるソート順。実際: 0x4d。ソート順 ascii：英数字キーはバイト値で比較し、その並び順は判定しません"},
  };
  // Whole-string equality, so any change in wording, punctuation or order fails here.
  for (const Case& c : cases) {
    EXPECT_EQ(c.finding.message(), c.english);
    EXPECT_EQ(vell::describeInJapanese(c.finding, ""), c.japanese);
  }
}

// The problem table of damaged tables: each description all Japanese, the field's name beside its
// number in the Field column, the Kind column the English key it always was.
TEST(FindingWords, TheProblemTableIsJapanese) {
  px::fixtures::ScratchDir dir;
  const px::fixtures::BuiltTable orders = vt::buildOrders(dir.path());
  // Three tables each damaged differently: a byte written into record 25, field 4 of ORDERS;
  // records 3 and 9 swapped; block 2 of NOTES unlinked; and a byte in record 7, field 1 of
  // MEMBERS.
  ASSERT_TRUE(px::fixtures::overwriteField(orders.dbPath, 25, 4, std::vector<std::uint8_t>{0x42}).ok());
  ASSERT_TRUE(px::fixtures::swapRecords(orders.dbPath, 3, 9).ok());
  const px::fixtures::BuiltTable notes = vt::buildNotes(dir.path());
  ASSERT_TRUE(px::fixtures::unlinkBlock(notes.dbPath, 2).ok());
  const px::fixtures::BuiltTable members = vt::buildMembers(dir.path());
  ASSERT_TRUE(px::fixtures::overwriteField(members.dbPath, 7, 1, std::vector<std::uint8_t>{0x42}).ok());
  // Field 4 appears as "5 Flag" and field 1 as "2 会員": the Field column counts from one and puts
  // the name after the number, and the description quotes the same.
  const std::map<std::string, std::pair<std::string, std::string>> namedField = {
      {orders.dbPath, {"5 Flag", "フィールド 5「Flag」"}}, {members.dbPath, {"2 会員", "フィールド 2「会員」"}}};
  for (const std::string& path : {orders.dbPath, notes.dbPath, members.dbPath}) {
    SCOPED_TRACE(path);
    vell::VerifyReport v;
    // An empty problemTablePath means no problem table was written, and problemTableNote then says
    // why.
    ASSERT_TRUE(vell::verifyTableAt(path, {}, v).ok());
    ASSERT_FALSE(v.problemTablePath.empty()) << v.problemTableNote;
    px::TableFile list;
    ASSERT_TRUE(px::TableFile::open(v.problemTablePath, px::FileKind::kTable, list).ok());
    std::size_t rows = 0, named = 0;
    list.forEachRecord([&](const px::RecordView& r, const px::RecordPos&) {
      // The description column is stored in code page 932 and must convert to UTF-8.
      const std::optional<std::string> description = codepage::cp932ToUtf8(r.text(2));
      EXPECT_TRUE(description.has_value());
      EXPECT_FALSE(hasAsciiLetter(withoutNames(description.value_or("")))) << *description;
      EXPECT_FALSE(hasNonAscii(std::string(r.text(1)))) << "the kind's key";
      // Column 6 is the Field column; only rows about a field fill it.
      if (!r.text(6).empty() && namedField.count(path)) {
        EXPECT_EQ(codepage::cp932ToUtf8(r.text(6)), namedField.at(path).first);
        EXPECT_NE(description->find(namedField.at(path).second), std::string::npos) << *description;
        ++named;
      }
      ++rows;
      return true;
    });
    // One row per finding in the verdict.
    EXPECT_EQ(rows, v.findings.size());
    // named is counted only for paths in the map, so it stays 0 for NOTES. ORDERS and MEMBERS must
    // have at least one row that names its field.
    EXPECT_EQ(named > 0, namedField.count(path) > 0);
  }
}

// Every kind's name stands whole in the problem table's Kind column.
TEST(FindingWords, TheProblemTableHoldsEveryKindWhole) {
  px::fixtures::ScratchDir dir;
  vell::VerifyReport verdict;
  std::vector<std::string> kinds;
  for (const FindingKind k : allKinds()) {
    Finding f;
    f.kind = k;
    f.file = "A.DB";
    // Every kind is given level 1 and written to one list.
    verdict.findings.push_back(vell::LevelledFinding{f, 1});
    kinds.emplace_back(px::kindName(k));
  }
  ASSERT_TRUE(vell::writeProblemList(px::FileSystem::posix(), dir.path(), "VERIFY.DB", verdict).ok());
  px::TableFile list;
  ASSERT_TRUE(px::TableFile::open(dir.file("VERIFY.DB"), px::FileKind::kTable, list).ok());
  std::vector<std::string> listed;
  list.forEachRecord([&](const px::RecordView& r, const px::RecordPos&) {
    listed.emplace_back(r.text(1));
    return true;
  });
  // Equality in order shows one row per finding, in the findings' order, with no kind name cut
  // short by the column's width.
  EXPECT_EQ(listed, kinds);
}

// The "and N more" entry says it once, in its own words.
TEST(FindingWords, TheCapSaysHowManyWereLeftOut) {
  // A cap of 2: of five adds, two are kept and a kMoreFindings entry follows with found = 5 − 2 =
  // 3.
  px::Findings findings(2);
  for (int i = 0; i < 5; ++i) findings.add(FindingKind::kChainLoop, "A.DB", {}, {});
  const Finding& more = findings.list().back();
  ASSERT_EQ(more.kind, FindingKind::kMoreFindings);
  EXPECT_EQ(more.found, px::number(3));
  EXPECT_EQ(more.message(), "more findings (and 3 more)");
  EXPECT_EQ(vell::describeInJapanese(more, ""), "ほかにも問題があります。ほか 3 件");
}

// The problem table and the tool say a finding in the same Japanese words: the library's template of
// every phrase and kind is the catalogue's translation of its English one.
TEST(FindingWords, TheProblemTableAndTheToolSayThemInTheSameJapanese) {
  // JAPANESE_CATALOGUE names the catalogue file; the map goes from each English text to its
  // Japanese one.
  const std::map<std::string, std::string> catalogue = mervo::test::readMessageCatalogue(JAPANESE_CATALOGUE);
  ASSERT_FALSE(catalogue.empty()) << JAPANESE_CATALOGUE;
  const px::FindingWords& english = px::englishWords();
  const px::FindingWords& japanese = vell::japaneseWords();
  // A failed ASSERT_NE only returns from this lambda, so the loops continue and report every
  // missing entry.
  const auto check = [&](std::string_view en, std::string_view ja) {
    const auto it = catalogue.find(std::string(en));
    ASSERT_NE(it, catalogue.end()) << "not in the catalogue: " << en;
    EXPECT_EQ(it->second, ja) << en;
  };
  for (const Phrase p : allPhrases()) check(english.phrase(p), japanese.phrase(p));
  for (const FindingKind k : allKinds()) check(english.kind(k), japanese.kind(k));
}

}  // namespace

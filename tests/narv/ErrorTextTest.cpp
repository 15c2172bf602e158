// The engine's texts: one for every status code, stored as code page 932, each decoded here and
// compared with its UTF-8 spelling. The codes are read from status_codes.h itself, so a code added
// there without a text here fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "NarvTestSupport.h"

namespace narvtest {
namespace {

using ::testing::HasSubstr;

// Every code of status_codes.h as written there: name and value.
std::map<std::string, std::uint16_t> codesInStatusHeader() {
  // Reads the whole header named by MERVO_STATUS_HEADER. If it cannot be opened, the text is empty
  // and the map comes back empty, which the first test catches.
  std::ifstream header(MERVO_STATUS_HEADER);
  std::stringstream text;
  text << header.rdbuf();
  const std::string all = text.str();
  // Matches each "MERVO_NAME = 0x..." entry. Group 1 is the name and group 2 the hex digits,
  // parsed base 16 below, so 0x1F would become 31.
  const std::regex entry(R"((MERVO_[A-Z0-9_]+)\s*=\s*0x([0-9A-Fa-f]+))");
  std::map<std::string, std::uint16_t> codes;
  for (auto it = std::sregex_iterator(all.begin(), all.end(), entry); it != std::sregex_iterator(); ++it)
    codes[(*it)[1]] = static_cast<std::uint16_t>(std::stoul((*it)[2], nullptr, 16));
  return codes;
}

// Pairs a status code with the exact UTF-8 text its engine message must decode to.
struct Spelling {
  mervo::Code code;
  const char* utf8;
};
// The same texts as the engine's, in UTF-8.
const Spelling kSpellings[] = {
    {mervo::Code::kOk, "エラーはありません"},
    {mervo::Code::kOutOfMemory, "メモリが足りません"},
    {mervo::Code::kInternal, "内部エラーが発生しました"},
    {mervo::Code::kEngineNotStarted, "Narvエンジンが起動していません"},
    {mervo::Code::kConfigMissing, "設定ファイルが見つかりません"},
    {mervo::Code::kConfigUnreadable, "設定ファイルを読み込めません"},
    {mervo::Code::kConfigMalformed, "設定ファイルの書式が正しくありません"},
    {mervo::Code::kInvalidHandle, "ハンドルが無効です"},
    {mervo::Code::kEndOfList, "リストの終わりです"},
    {mervo::Code::kUnknownAlias, "別名が見つかりません"},
    {mervo::Code::kDirectoryNotFound, "ディレクトリが見つかりません"},
    {mervo::Code::kNotRepresentable, "コードページ932で表せない文字があります"},
    {mervo::Code::kInvalidArgument, "引数が正しくありません"},
    {mervo::Code::kEngineAlreadyStarted, "Narvエンジンはすでに起動しています"},
    {mervo::Code::kBufferTooSmall, "バッファが小さすぎます"},
    {mervo::Code::kFileNotFound, "ファイルが見つかりません"},
    {mervo::Code::kFileUnreadable, "ファイルを読み込めません"},
    {mervo::Code::kFileWriteFailed, "ファイルに書き込めません"},
    {mervo::Code::kFileSyncFailed, "ファイルをディスクに書き出せません"},
    {mervo::Code::kFileRenameFailed, "ファイルの名前を変更できません"},
    {mervo::Code::kTableInUse, "テーブルは他のプロセスが使用中です"},
    {mervo::Code::kDirectoryUnwritable, "ディレクトリに書き込めません"},
    {mervo::Code::kFileRemoveFailed, "ファイルを削除できません"},
    {mervo::Code::kNotParadox, "Paradoxのテーブルではありません"},
    {mervo::Code::kHeaderDamaged, "テーブルのヘッダーが壊れています"},
    {mervo::Code::kUnsupportedVersion, "対応していないテーブルのバージョンです"},
    {mervo::Code::kUnsupportedFeature, "対応していない機能が使われています"},
    {mervo::Code::kFieldDescriptionsDamaged, "フィールドの定義が壊れています"},
    {mervo::Code::kBlockDamaged, "データブロックが壊れています"},
    {mervo::Code::kRecordDamaged, "レコードが壊れています"},
    {mervo::Code::kIndexDamaged, "インデックスが壊れています"},
    {mervo::Code::kMemoDamaged, "メモファイルが壊れています"},
    {mervo::Code::kPasswordProtected, "テーブルはパスワードで保護されています"},
    {mervo::Code::kKeyViolation, "キー違反があります"},
    {mervo::Code::kStructureInvalid, "テーブル構造が正しくありません"},
    {mervo::Code::kUtilityNotAvailable, "テーブルユーティリティを使用できません"},
    {mervo::Code::kBadSession, "テーブルユーティリティのセッションが無効です"},
    {mervo::Code::kReservedArgument, "予約された引数が0ではありません"},
    {mervo::Code::kBadTableType, "テーブルの種類が正しくありません"},
    {mervo::Code::kBadDescriptor, "テーブル構造の記述が正しくありません"},
    {mervo::Code::kPathTooLong, "パスが長すぎます"},
    {mervo::Code::kBackupExists, "バックアップがすでにあります"},
    {mervo::Code::kRebuildFailed, "テーブルを再構築できませんでした"},
    {mervo::Code::kInterruptedRebuild, "中断された再構築を完了することも取り消すこともできません"},
    {mervo::Code::kNotRepairable, "テーブルは修復できません"},
    {mervo::Code::kTooManySessions, "セッションが多すぎます"},
};

// Fetches a code's text into a 1024-byte buffer and expects success; the result is read up to its
// zero byte.
std::string engineText(std::uint16_t c) {
  char text[1024];
  EXPECT_EQ(NarvGetErrorText(c, text, sizeof text), 0) << "code " << c;
  return text;
}

TEST(ErrorTexts, EveryCodeOfTheStatusHeaderHasItsText) {
  const std::map<std::string, std::uint16_t> codes = codesInStatusHeader();
  // More than one code must be found. An unreadable header would give an empty map and let the
  // loop below pass without checking anything.
  ASSERT_GT(codes.size(), 1u) << "could not read " << MERVO_STATUS_HEADER;
  for (const auto& [name, value] : codes) {
    SCOPED_TRACE(name);
    bool spelled = false;
    // A linear search of kSpellings by value, so a header code missing here fails even if the
    // engine has a text for it.
    for (const Spelling& s : kSpellings) spelled = spelled || static_cast<std::uint16_t>(s.code) == value;
    EXPECT_TRUE(spelled) << "no UTF-8 spelling in this test for " << name;
    EXPECT_NE(engineText(value), "");
  }
}

// Compares after decoding, so a text that is not valid code page 932 fails at the has_value check
// rather than as a mismatch.
TEST(ErrorTexts, EachTextDecodesToItsSpelling) {
  for (const Spelling& s : kSpellings) {
    SCOPED_TRACE(s.utf8);
    const std::string text = engineText(static_cast<std::uint16_t>(s.code));
    const std::optional<std::string> decoded = codepage::cp932ToUtf8(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, s.utf8);
  }
}

TEST(ErrorTexts, ACodeWithoutTextGivesAnEmptyTextAndAFailure) {
  // Starts non-empty, so the check that an unknown code empties the buffer can see that it was
  // written.
  char text[64] = "left over";
  for (int value : {0x0001, 0x2100, 0x22ff, 0xffff}) {
    const auto unknown = static_cast<std::uint16_t>(value);
    SCOPED_TRACE(unknown);
    EXPECT_NE(NarvGetErrorText(unknown, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
  }
  // A null buffer or a zero size cannot hold even the terminator and is refused as
  // kInvalidArgument, not kBufferTooSmall.
  EXPECT_EQ(NarvGetErrorText(code(mervo::Code::kInternal), nullptr, 10), code(mervo::Code::kInvalidArgument));
  EXPECT_EQ(NarvGetErrorText(code(mervo::Code::kInternal), text, 0), code(mervo::Code::kInvalidArgument));
}

TEST(ErrorTexts, ASmallBufferGetsWholeCharactersOnly) {
  const std::string full = engineText(code(mervo::Code::kOutOfMemory));  // double-byte characters only
  for (std::uint32_t size : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(size);
    char text[8];
    // Every size here is smaller than the text, so each call returns kBufferTooSmall yet still
    // fills the buffer with what fits.
    EXPECT_EQ(NarvGetErrorText(code(mervo::Code::kOutOfMemory), text, size), code(mervo::Code::kBufferTooSmall));
    const std::string cut = text;
    // One byte goes to the terminator and the rest is rounded down to whole two-byte characters:
    // sizes 1 to 5 give 0, 0, 2, 2 and 4 bytes.
    EXPECT_EQ(cut.size(), (size - 1) / 2 * 2);
    EXPECT_EQ(full.substr(0, cut.size()), cut);
  }
  char exact[64];
  // A buffer of exactly the text's length plus one holds text and terminator, and the call
  // succeeds.
  EXPECT_EQ(NarvGetErrorText(code(mervo::Code::kOutOfMemory), exact, static_cast<std::uint32_t>(full.size() + 1)), 0);
  EXPECT_EQ(std::string(exact), full);
}

}  // namespace
}  // namespace narvtest

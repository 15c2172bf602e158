// The window's texts are stored as code-page-932 bytes; each must read as the Japanese the
// operator is meant to see.
#include <gtest/gtest.h>

#include "main/MainTexts.h"
#include "codepage/codepage.h"

namespace {

struct TextCase {
  const char* name;
  const char* cp932;
  const char* utf8;
};

const TextCase kTexts[] = {
    {"header close", kHeaderClose, ")検査中"},
    {"ok", kVerdictOk, "検査ＯＫです。"},
    {"repairing", kRepairing, "自動修復します。"},
    {"not auto repairable", kNotAutoRepairable, "自動修復不能です。"},
    {"not repairable", kNotRepairable, "修復不能です。"},
    {"cannot verify", kCannotVerify, "検査不能です。"},
    {"repair completed", kRepairCompleted, "自動修復完了しました。"},
    {"repair failed", kRepairFailed, "自動修復に失敗しました。"},
    {"structure error", kStructureError, "テーブル構造にエラーが存在します。"},
    {"error caption", kErrorCaption, "エラー"},
    {"header open", kHeaderOpen, "*---------("},
    {"alias", kPreferredAlias, "OrvaDat"},
    {"type", kStandardType, "STANDARD"},
    {"table type", kParadoxType, "PARADOX"},
    {"verify table", kVerifyTableName, "VERIFY.DB"},
    {"rebuild table", kRebuildTableName, "Rebuild.DB"},
    {"backup table", kBackupTableName, "Backup.Db"},
    {"key violations", kKeyViolTableName, "KEYVIOL.DB"},
    {"problems", kProblemTableName, "PROBLEM.DB"},
};

TEST(MainTexts, EachConstantReadsAsItsJapanese) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codepage::cp932ToUtf8(c.cp932), std::optional<std::string>(c.utf8));
  }
}

TEST(MainTexts, HeaderPiecesHaveTheirLength) {
  // An asterisk, nine hyphens and "("; then ")" and three double-byte characters.
  EXPECT_EQ(std::string(kHeaderOpen).size(), 11u);
  EXPECT_EQ(std::string(kHeaderClose).size(), 7u);
}

}  // namespace

#include "vell32/messages.h"

namespace vell {

const char* japaneseKind(px::FindingKind kind) {
  using K = px::FindingKind;
  switch (kind) {
    case K::kFileTooShort: return "ファイルが途中で切れています";
    case K::kNotParadox: return "Paradoxのテーブルではありません";
    case K::kFileTypeInvalid: return "ファイル種別が不正です";
    case K::kVersionUnsupported: return "このバージョンには対応していません";
    case K::kBlockSizeInvalid: return "ブロックサイズが不正です";
    case K::kRecordSizeInvalid: return "レコード長が不正です";
    case K::kRecordSizeMismatch: return "レコード長がフィールド定義と一致しません";
    case K::kHeaderSizeInvalid: return "ヘッダーサイズが不正です";
    case K::kFieldCountInvalid: return "フィールド数が不正です";
    case K::kFieldTypeInvalid: return "フィールドの型が不正です";
    case K::kFieldSizeInvalid: return "フィールドの長さが不正です";
    case K::kKeyFieldsInvalid: return "キーフィールドの定義が不正です";
    case K::kFieldNamesDamaged: return "フィールド名が壊れています";
    case K::kTableNameDamaged: return "ヘッダー内のテーブル名が壊れています";
    case K::kDataHeaderInvalid: return "拡張ヘッダーが不正です";
    case K::kSortOrderUnknown: return "未知のソート順です";
    case K::kCodePageUnknown: return "未知のコードページです";
    case K::kRebuildFlagSet: return "再構築が必要との印が付いています";
    case K::kEncrypted: return "パスワードで保護されたテーブルです";
    case K::kEncryptionKeyMissing: return "暗号化の鍵がありません";
    case K::kHeaderCounterImplausible: return "ヘッダーの値が不自然です";
    case K::kFileSizeMismatch: return "ファイルサイズがヘッダーと一致しません";
    case K::kFileEndsInsideBlock: return "最後のブロックの途中でファイルが終わっています（使用部分は揃っています）";
    case K::kBlockCountMismatch: return "ブロック数がヘッダーと一致しません";
    case K::kFirstBlockInvalid: return "先頭ブロックの番号が不正です";
    case K::kLastBlockMismatch: return "最終ブロックの番号がチェーンと一致しません";
    case K::kLinkPastEnd: return "ブロックのリンクがファイルの外を指しています";
    case K::kChainLoop: return "ブロックのチェーンが循環しています";
    case K::kBlockLinkedTwice: return "同じブロックが二度リンクされています";
    case K::kPrevLinkMismatch: return "前ブロックへのリンクが不正です";
    case K::kLastOffsetInvalid: return "ブロック内のレコード数が読めません";
    case K::kBlockTruncated: return "ブロックが途中で切れています";
    case K::kBlockLost: return "チェーンにも空きリストにもないブロックがあります";
    case K::kFreeListDamaged: return "空きブロックのリストが壊れています";
    case K::kFreeBlocksPresent: return "空きブロックがあります";
    case K::kRecordCountMismatch: return "レコード数がヘッダーと一致しません";
    case K::kStaleSlack: return "ブロックの未使用部分に古いデータが残っています";
    case K::kBlockWiped: return "ブロックの中身がすべてゼロで消えています";
    case K::kNearBlockLimit: return "ブロック数が形式の上限に近く、これ以上ほとんど増やせません";
    case K::kFieldValueInvalid: return "フィールドの値が不正です";
    case K::kKeyOrder: return "レコードがキーの順に並んでいません";
    case K::kDuplicateKey: return "キーが重複しています";
    case K::kAutoIncBelowValues: return "自動採番の値がレコードの値より小さくなっています";
    case K::kRecordsMissing: return "あるはずのレコードが見つかりません";
    case K::kRowsUndecided: return "有効なレコードか古いデータか判断できない行を取り分けました";
    case K::kIndexMissing: return "主索引（.PX）がありません";
    case K::kIndexUnreadable: return "索引ファイルが読めません";
    case K::kIndexMismatchesTable: return "索引がテーブルの構造と一致しません";
    case K::kIndexTreeDamaged: return "索引の木構造が壊れています";
    case K::kIndexEntryCountMismatch: return "索引の項目数が一致しません";
    case K::kIndexCoverage: return "索引がデータブロックを正しく指していません";
    case K::kIndexKeyMismatch: return "索引のキーがデータと一致しません";
    case K::kIndexCountMismatch: return "索引の件数がデータと一致しません";
    case K::kIndexOrder: return "索引のキーが順に並んでいません";
    case K::kIndexStale: return "非保守の副索引が古くなっています（使用時に作り直されます）";
    case K::kSecondaryIndexUnreadable: return "副索引ファイルが読めません";
    case K::kSecondaryIndexMismatch: return "副索引がテーブルのレコードと一致しません";
    case K::kSecondaryIndexOrder: return "副索引が順に並んでいません";
    case K::kSecondaryIndexStamp: return "副索引の更新印がテーブルと一致しません";
    case K::kMemoFileMissing: return "メモファイル（.MB）がありません";
    case K::kMemoHeaderDamaged: return "メモファイルのヘッダーが壊れています";
    case K::kMemoBlockDamaged: return "メモファイルのブロックが壊れています";
    case K::kBlobPointerInvalid: return "メモ／BLOBの参照先が不正です";
    case K::kBlobSlotInvalid: return "メモ／BLOBのスロットが不正です";
    case K::kBlobLengthMismatch: return "メモ／BLOBの長さが一致しません";
    case K::kBlobModMismatch: return "メモ／BLOBの更新番号が一致しません";
    case K::kBlobLeaderMismatch: return "レコード内のメモ先頭部分が本体と一致しません";
    case K::kBlobOverlap: return "二つのレコードが同じメモ／BLOBを指しています";
    case K::kMoreFindings: return "ほかにも問題があります";
    case K::kTableInUse: return "検査中にテーブルが使用されていました。結果は最新でない可能性があります";
    case K::kStaleLockFiles: return "誰も保持していないロックファイルが残っています";
  }
  return "問題があります";
}

std::string describeInJapanese(const px::Finding& f, const std::string& fieldName) {
  std::string s = japaneseKind(f.kind);
  if (f.kind == px::FindingKind::kMoreFindings) return s + "（ほか " + f.found + " 件）";
  std::string where;
  if (f.block != 0) where += "ブロック " + std::to_string(f.block);
  if (f.record >= 0) where += (where.empty() ? "" : "、") + std::string("レコード ") + std::to_string(f.record + 1);
  if (f.field >= 0)
    where += (where.empty() ? "" : "、") + std::string("フィールド ") +
             (fieldName.empty() ? std::to_string(f.field + 1) : "「" + fieldName + "」");
  if (!where.empty()) s += "（" + where + "）";
  if (!f.expected.empty() || !f.found.empty()) {
    s += "。期待: " + (f.expected.empty() ? std::string("-") : f.expected);
    s += "、実際: " + (f.found.empty() ? std::string("-") : f.found);
  }
  if (!f.detail.empty()) s += "。" + f.detail;
  return s;
}

const char* japaneseLevel(unsigned level) {
  switch (level) {
    case 0: return "問題はありません";
    case 1: return "再構築で修復できます（全レコードを保持）";
    case 2: return "再構築で修復できますが、一部のレコードは別表に移されます";
    case 3: return "データは残っていますが、自動では修復できません";
    case 4: return "修復できるものが残っていません";
  }
  return "検査できません";
}

}  // namespace vell

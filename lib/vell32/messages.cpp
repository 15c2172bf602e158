/*
 * Gives the checker's findings and verdict levels Japanese wording: one switch turns each kind of
 * finding into its heading, and another turns each phrase into a template whose brace-named slots
 * are left as written for the caller to fill. JapaneseWords serves both switches through the
 * px::FindingWords interface, so px::describe can assemble whole lines from them, and
 * describeInJapanese is the one-call way to get a finding's text. japaneseLevel words the 0–4
 * verdict scale separately; it does not go through FindingWords.
 */
#include "vell32/messages.h"

namespace vell {

// The heading of a finding by its kind. Each returned pointer is a string literal, so it stays
// valid for the whole program and the caller never frees it.
const char* japaneseKind(px::FindingKind kind) {
  using K = px::FindingKind;
  // No default label: an enumerator added later without a case here falls through to the general
  // wording below instead of failing, and compilers that check switch coverage can point it out.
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
    // Unlike kFileTooShort, this wording says the file's used part is complete and only the tail
    // of the last block is cut off.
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
    // The wording says such rows were set aside, not dropped, which matches verdict level 2's
    // "moved to a separate table".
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
    // The parenthetical tells the reader that a non-maintained secondary index being out of date
    // is expected, because it is remade when used.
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
    // kMoreFindings heads the line that stands for findings left out once a limit is reached; its
    // count comes from the kAndMore phrase.
    case K::kMoreFindings: return "ほかにも問題があります";
    // kTableInUse and kStaleLockFiles are notes about other users of the table rather than faults
    // in its bytes.
    case K::kTableInUse: return "検査中にテーブルが使用されていました。結果は最新でない可能性があります";
    case K::kStaleLockFiles: return "誰も保持していないロックファイルが残っています";
  }
  // Reached only for a value outside every case above, for instance an integer cast into the enum,
  // and it gives a general "there is a problem".
  return "問題があります";
}

// The template for a phrase. Slots such as {a}, {b}, {c}, {name}, {type}, {kind}, {place}, {line}
// and {value} are returned verbatim, because this function fills in nothing.
const char* japanesePhrase(px::Phrase phrase) {
  using P = px::Phrase;
  switch (phrase) {
    // kNone maps to the empty string, so a finding with no phrase adds no text.
    case P::kNone: return "";
    case P::kNumber: return "{a}";
    // The hex phrases (kHex, kHexTwice, kHexPair) use the x-suffixed slots {ax} and {bx} where the
    // plain number phrases use {a} and {b}.
    case P::kHex: return "{ax}";
    case P::kRange: return "{a}〜{b}";
    case P::kBytes: return "{a} バイト";
    case P::kBlocks: return "{a} ブロック";
    case P::kFields: return "{a} 個のフィールド";
    case P::kBlock: return "ブロック {a}";
    case P::kOffset: return "オフセット {a}";
    case P::kType: return "種別 {a}";
    case P::kAtLeast: return "{a} 以上";
    case P::kNothing: return "なし";
    // kSystemMessage and kKindOfFinding are bare slots: the whole phrase is the named value or the
    // kind's heading.
    case P::kSystemMessage: return "{name}";
    case P::kKindOfFinding: return "{kind}";
    case P::kAndMore: return "ほか {a} 件";
    case P::kParadoxHeader: return "Paradoxのヘッダー";
    case P::kOtherBytes: return "別の種類のデータ";
    case P::kZeroBytesOnly: return "ゼロのバイトだけ";
    case P::kHeaderBytesAtLeast: return "{a} バイト以上のヘッダー";
    case P::kFileTypeForKind: return "この種類のファイルに合うファイル種別";
    case P::kVersionFromDataHeader: return "拡張ヘッダーにある値 {a} として読みました";
    case P::kRangeKb: return "{a}〜{b} KB";
    case P::kBlockSizeFromFileSize: return "ファイルサイズから {a} KB として読みました";
    case P::kFieldTypeCode: return "フィールド型のコード";
    case P::kSizeForType: return "{type}型に使える長さ";
    case P::kZeroInIndexTree: return "索引の木では 0";
    // The allowed key-field count of a keyed table, reading "1 up to the number of leading
    // non-BLOB fields"; kKeyFieldsOfAnyTable below allows 0 up to the field count.
    case P::kKeyFieldsOfKeyedTable: return "1〜先頭から続くBLOB以外のフィールドの数";
    case P::kKeyFieldsOfAnyTable: return "0〜フィールドの数";
    case P::kZeroInUnkeyedTable: return "キーのないテーブルでは 0";
    case P::kSumOfFieldSizes: return "{a}（フィールド長の合計）";
    case P::kAtMostOneBlock: return "{a} 以下（ブロック一つ分）";
    case P::kRoomForHeader: return "{a} バイト分のヘッダー領域";
    case P::kTerminatedName: return "ゼロのバイトで終わる名前";
    case P::kNoTerminator: return "終端がありません";
    case P::kTerminatedFieldName: return "ゼロのバイトで終わるフィールド名";
    case P::kNoneBeforeHeaderEnd: return "ヘッダーの終わりまでにありません";
    case P::kHexTwice: return "{ax} が二か所";
    case P::kHexPair: return "{ax} と {bx}";
    case P::kFieldNumbersInHeader: return "ヘッダー内のフィールド番号";
    case P::kSortNameInHeader: return "ヘッダー内のソート順の名前";
    case P::kIndexNameInHeader: return "ヘッダー内の索引名";
    case P::kDocumentedCodePage: return "形式の定めるコードページ";
    case P::kDocumentedSortOrder: return "形式の定めるソート順";
    case P::kKeysComparedAsBytes: return "英数字キーはバイト値で比較し、その並び順は判定しません";
    case P::kNamedKeysComparedAsBytes: return "ソート順 {name}：英数字キーはバイト値で比較し、その並び順は判定しません";
    case P::kHeaderSizeBounds: return "{a} 以上でファイル（{b} バイト）の内側";
    case P::kIndexesOutOfDate: return "索引に更新が必要との印があります";
    case P::kAtMostFileBlocks: return "{a} 以下（ファイルのブロック数）";
    case P::kFileBlocks: return "{a}（ファイルのブロック数）";
    case P::kRootWithin: return "{a}〜{b} の根ブロック";
    case P::kSizeOfHeaderAndBlocks: return "{a} バイト（ヘッダーと {b} ブロック）";
    case P::kSizeInBlocks: return "{a} バイト（{b} ブロック）";
    case P::kBlockWithin: return "{a}〜{b} のブロック";
    case P::kNextBlockLink: return "次ブロックへのリンク";
    case P::kBlockNotYetInChain: return "まだチェーンにないブロック";
    case P::kHeaderAndRows: return "ブロックヘッダーとレコード";
    // {b} appears twice, so one value fills both places: for example, with a=2000 and b=100 the
    // text reads "-100, or a multiple of 100 below 2000".
    case P::kLastOffsetValues: return "-{b}、または {a} 未満の {b} の倍数";
    case P::kRecordsInFile: return "ファイル内に {a} 件のレコード";
    case P::kUsedPartThere: return "{a} バイト（使用部分はすべてあります）";
    case P::kWhereChainEnds: return "{a}（チェーンの終わり）";
    case P::kNoChain: return "0（チェーンなし）";
    case P::kBlockNotInChain: return "データのチェーンにないブロック";
    case P::kBlockOnFreeList: return "空きリストにあるブロック {a}";
    case P::kBlockNotYetOnFreeList: return "まだ空きリストにないブロック";
    case P::kBlockAgain: return "再びブロック {a}";
    case P::kInChainOrFreeList: return "チェーンか空きリストの中";
    case P::kEmptyBlock: return "空のブロック";
    case P::kRecordsInBlock: return "{a} 件のレコード";
    case P::kRecordsInChain: return "{a}（チェーン内のレコード数）";
    case P::kBlocksInUse: return "{a} または {b}（使用中のブロック数）";
    case P::kAtMostBlocks: return "{a} ブロック以下";
    case P::kBlocksRoomLeft: return "{a} ブロック：あと {b} ブロックしか増やせません";
    case P::kKeyAbovePrevious: return "直前のレコードより大きいキー";
    case P::kSameKey: return "同じキー";
    case P::kLowerKey: return "より小さいキー";
    case P::kKeyOfItsOwn: return "ほかと重ならないキー";
    case P::kKeyOfEarlierRecord: return "前にあるレコードと同じキー";
    case P::kRebuildPlacesRecord: return "再構築でレコードを正しい位置に移します";
    case P::kPlaceInKeyOrder: return "キー順の中の位置";
    case P::kRecordOfLostBlock: return "失われたブロックのレコード";
    case P::kSortOrderCannotPlace: return "テーブルのソート順ではこのレコードの位置を決められません";
    case P::kValueOfFieldType: return "フィールドの型に合う値";
    case P::kLogicalByteInvalid: return "0x80 でも 0x81 でもない論理値のバイト";
    case P::kTimeOutsideDay: return "一日の範囲を外れた時刻";
    case P::kDateOutOfRange: return "西暦1年から9999年以上離れた日付";
    case P::kBcdDigitAboveNine: return "9 より大きいBCDの数字";
    case P::kBcdSignDamaged: return "壊れたBCDの符号・印のバイト";
    case P::kBytesAfterText: return "文字列の終わりの後ろのデータ";
    case P::kNumberNotFinite: return "有限でない数値";
    case P::kBlobDescriptorDamaged: return "壊れたメモ／BLOBの参照情報";
    case P::kHeaderRecordCount: return "{a} 件のレコード（ヘッダーの件数）";
    case P::kIndexRecordCount: return "{a} 件のレコード（主索引）";
    case P::kIndexAndHeaderRecordCount: return "{a} 件のレコード（主索引とヘッダーの件数）";
    case P::kLeftInBlock: return "ブロックに残っているのは {a} 件";
    case P::kRecordsGone: return "{a} 件のレコードが失われています";
    case P::kReadableRowCount: return "読み取れるレコード数";
    case P::kSlotsSetAside: return "空でない {a} 個の枠を取り分けました";
    case P::kRecordsOfItsOwn: return "このブロック自身のレコード";
    case P::kBytesOfBlock: return "ブロック {a} とまったく同じ内容";
    // The longest detail in the table. It tells the reader that the copied block's rows are kept
    // once under the original block and that this block's own contents are lost.
    case P::kCopyOfBlock: return "別のブロックの複製です。そのレコードは元のブロックのものとして一度だけ残し、このブロックにあった内容は失われています";
    case P::kWholeRecord: return "レコード全体";
    case P::kFileEndsInside: return "その途中か手前でファイルが終わっています";
    case P::kInBlocksRows: return "ブロックのレコードに {a} 件";
    case P::kSlotsAfterRows: return "ブロックのレコードの後ろにある空でない {a} 個の枠を取り分けました";
    case P::kInBlocks: return "ブロック内に {a} 件";
    // The singular form names the one block in {b}. The plural below puts the block count in {b}
    // and the first block in {c}, so the two phrases use {b} differently.
    case P::kGoneWithBlock: return "ブロック {b}（ゼロで消えたか、レコード数が読めません）とともに {a} 件のレコードが失われています";
    case P::kGoneWithBlocks: return "ブロック {c} をはじめとする {b} 個のブロック（ゼロで消えたか、レコード数が読めません）とともに {a} 件のレコードが失われています";
    case P::kNoDataBlock: return "データブロックと認められるブロックがありません";
    case P::kZeroEntriesNoLevels: return "階層のない索引では項目数 0";
    case P::kAtMostLevels: return "{a} 階層以下";
    case P::kTreeBlockWithin: return "{a}〜{b} の木のブロック";
    case P::kTreeBlockOnce: return "どの木のブロックにも一度だけ到達すること";
    case P::kValidLastEntryOffset: return "正しい最終項目のオフセット";
    case P::kFirstKeyOfChild: return "子ブロック {a} の先頭のキー";
    case P::kOtherKeyInParent: return "親の項目にある別のキー";
    case P::kZeroThirdWord: return "項目の三番目のワードが 0";
    case P::kParentEntryCount: return "{a}（親の項目の件数）";
    case P::kSumInBlock: return "{a}（ブロック {b} の合計）";
    case P::kEntriesOnAllLevels: return "{a}（全階層の項目数）";
    case P::kKeyFieldsOfTable: return "テーブルと同じ型と長さの {a} 個のキーフィールド";
    case P::kOtherFields: return "別の {a} 個のフィールド";
    case P::kDataBlockInChainOrder: return "データブロック {a}（チェーンの順）";
    case P::kRowsInDataBlock: return "{a}（データブロック {b} のレコード数）";
    case P::kFirstKeyOfDataBlock: return "データブロック {a} の先頭のキー";
    case P::kOtherKey: return "別のキー";
    case P::kLeafEntriesForBlocks: return "{a} 個の末端の項目（空でないデータブロックの数）";
    case P::kLeafEntriesElsewhere: return "{a} 個の末端の項目が別の場所を指しています";
    case P::kKeysAscending: return "昇順のキー";
    case P::kKeyNotAbove: return "直前より大きくないキー";
    case P::kTableRecordCount: return "{a}（テーブルのレコード数）";
    case P::kSumOfLeafCounts: return "{a}（末端の件数の合計）";
    case P::kIndexBesideKeyedTable: return "キー付きテーブルと同じ場所の主索引";
    case P::kReadablePrimaryIndex: return "読み取れる主索引";
    case P::kReadableSecondaryIndex: return "読み取れる副索引";
    case P::kDataFileBesideTree: return "索引の木 {name} と同じ場所のデータファイル";
    case P::kIndexFieldsBeforeRowReference: return "レコード参照の前にある索引のフィールド";
    case P::kFieldOfTable: return "テーブルのフィールド";
    case P::kFieldNumber: return "フィールド番号 {a}";
    case P::kTypeOfSize: return "長さ {b} の{type}型";
    case P::kTableKeyFields: return "テーブルのキーフィールド";
    case P::kOtherKeyFields: return "別のキーフィールド";
    case P::kTableStamp: return "{a}（テーブルの更新印）";
    case P::kTreeFileBeside: return "{name} と同じ場所の木のファイル";
    case P::kReadableTreeFile: return "読み取れる木のファイル";
    case P::kTableRows: return "{a} 行（テーブルの行数）";
    case P::kIndexValueBytes: return "索引の値とキーで {a} バイト";
    case P::kTableRowsOneToOne: return "テーブルのレコードと一対一";
    case P::kRowsThatDiffer: return "食い違う行";
    case P::kRowsAscending: return "キーの昇順に並んだ行";
    case P::kRowBelowPrevious: return "直前の行より小さい行";
    case P::kHeaderBlockOfBytes: return "{a} バイトのヘッダーブロック";
    case P::kMemoHeaderType: return "種別 0、1 単位";
    case P::kTypeAndUnits: return "種別 {a}、{b} 単位";
    case P::kMultipleOfBytes: return "{a} バイトの倍数";
    case P::kMemoBlockThatFits: return "ファイルに収まる種別 2・3・4 のブロック";
    case P::kMemoFileHolding: return "{a} バイトを収めたメモファイル";
    case P::kOffsetInMemoFile: return "メモファイル（{a} バイト）の中のブロック位置";
    case P::kBlockOfTypeAt: return "位置 {b} にある種別 {a} のブロック";
    case P::kRecordsLength: return "{a}（レコード側の値）";
    case P::kValueInsideBlock: return "ブロックとファイルの内側に収まる値";
    case P::kUnitsForBytes: return "{b} バイトに対して {a} 単位";
    case P::kUsedSlot: return "使用中のスロット {a}";
    case P::kUnusedSlot: return "未使用のスロット";
    case P::kDeletedSlot: return "削除されたスロット";
    case P::kDamagedSlot: return "壊れたスロット";
    case P::kDataInsideBlock: return "ブロック内に収まるデータ";
    case P::kChunkAndBytes: return "区画 {a} から {b} バイト";
    case P::kValueInsideFile: return "ファイル（{a} バイト）の内側に収まる値";
    // Unlike most phrases this one takes no slots: the range 0–63 or 255 is written into the text
    // itself.
    case P::kSlotRange: return "スロット 0〜63 または 255";
    case P::kFirstBytesOfValue: return "値の先頭 {a} バイト";
    case P::kOtherBytesFound: return "別のバイト列";
    case P::kValueOfItsOwn: return "ほかと共有しない値";
    case P::kValueOfEarlierRecord: return "前にあるレコードの値";
    case P::kReadableValidityFile: return "読み取れる入力規則ファイル";
    case P::kValidityNotCarriedOver: return "入力規則と参照整合性を引き継げません";
    case P::kShorterThanHeader: return "ファイルがヘッダーより短くなっています（{a} バイト）";
    case P::kAreaOffsetsDoNotFit: return "領域の位置（{a}、{b}）がファイルの {c} バイトに収まりません";
    case P::kValidityEntryPastArea: return "入力規則 {a} が領域の外まで続いています";
    case P::kValidityEntryField: return "入力規則 {a} が {c} 個中のフィールド {b} を指しています";
    case P::kPicturePastArea: return "入力規則 {a} の書式が領域の外まで続いています";
    case P::kRefIntAreaCut: return "参照整合性の領域が途中で切れています";
    case P::kRefIntEntryPastArea: return "参照整合性 {a} が領域の外まで続いています";
    case P::kRefIntEntryFields: return "参照整合性 {a} が {b} 個のフィールドを結んでいます";
    case P::kInUseBy: return "使用中：{name}";
    // kInUseBy and kLeftBehind put the list of users or lock files in {name}; noteUsers in
    // operations.cpp builds that list with describeUsers.
    case P::kLeftBehind: return "残されたまま誰も保持していません：{name}";
    // The type names that follow are whole words with no slots; they fill the {type} slot of
    // kSizeForType and kTypeOfSize.
    case P::kTypeAlpha: return "英数字";
    case P::kTypeDate: return "日付";
    case P::kTypeShort: return "短整数";
    case P::kTypeLong: return "長整数";
    case P::kTypeCurrency: return "通貨";
    case P::kTypeNumber: return "数値";
    case P::kTypeLogical: return "論理";
    case P::kTypeMemo: return "メモ";
    case P::kTypeBlob: return "バイナリ";
    case P::kTypeFormattedMemo: return "書式付きメモ";
    case P::kTypeOle: return "OLE";
    case P::kTypeGraphic: return "グラフィック";
    case P::kTypeTime: return "時刻";
    case P::kTypeTimestamp: return "日時";
    case P::kTypeAutoInc: return "自動採番";
    case P::kTypeBcd: return "BCD";
    case P::kTypeBytes: return "バイト列";
    // The only type name with a slot: {a} carries the raw type code, because there is no word for
    // an unknown type.
    case P::kTypeUnknown: return "未知の型 {a}";
    case P::kPlaceBlock: return "ブロック {a}";
    case P::kPlaceOffset: return "オフセット {a}";
    case P::kPlaceRecord: return "レコード {a}";
    case P::kPlaceField: return "フィールド {a}";
    // A field named by both its number and its name, with the name in Japanese corner brackets.
    case P::kPlaceNamedField: return "フィールド {a}「{name}」";
    // The separator between place parts is the Japanese enumeration comma, with no space after it.
    case P::kPlaceSeparator: return "、";
    // The line-assembly templates: a kind with its place in full-width parentheses, or the kind
    // alone when there is no place.
    case P::kLineWithPlace: return "{kind}（{place}）";
    case P::kLineWithoutPlace: return "{kind}";
    // A half-width colon and space separate the file name from the line.
    case P::kLineOfFile: return "{name}: {line}";
    // The expected, found and detail pieces each begin with a Japanese full stop, so they close
    // the previous sentence when appended after the main line.
    case P::kLineExpected: return "。期待: {value}";
    case P::kLineFound: return "。実際: {value}";
    case P::kLineDetail: return "。{value}";
  }
  // Reached only for a value outside every case, and it adds no text, the same as kNone.
  return "";
}

namespace {

// It keeps no state; both methods only forward to the switches above, and the string_views point
// at static literals.
class JapaneseWords final : public px::FindingWords {
 public:
  std::string_view kind(px::FindingKind k) const override { return japaneseKind(k); }
  std::string_view phrase(px::Phrase p) const override { return japanesePhrase(p); }
};

}  // namespace

// A function-local static is built once, on first use, and the language makes that initialisation
// thread-safe. The returned reference therefore stays valid for the rest of the program.
const px::FindingWords& japaneseWords() {
  static const JapaneseWords words;
  return words;
}

// fieldName is passed through to px::describe unchanged; operations.cpp's storedFieldName can
// supply it from a verdict, and it is null there when the finding's field is negative, belongs to
// another file, or lies past the stored names.
std::string describeInJapanese(const px::Finding& f, const std::string& fieldName) {
  return px::describe(f, japaneseWords(), fieldName, false);
}

// The verdict level as an outcome: 0 no problem, 1 rebuild keeps every record, 2 rebuild moves
// some records to a separate table, 3 data remains but cannot be repaired automatically, 4 nothing
// repairable is left.
const char* japaneseLevel(unsigned level) {
  switch (level) {
    case 0: return "問題はありません";
    case 1: return "再構築で修復できます（全レコードを保持）";
    case 2: return "再構築で修復できますが、一部のレコードは別表に移されます";
    case 3: return "データは残っていますが、自動では修復できません";
    case 4: return "修復できるものが残っていません";
  }
  // Any level above 4 reads as "cannot be checked"; callers can pass an out-of-range level to mean
  // a check that did not run.
  return "検査できません";
}

}  // namespace vell

// The main window's own texts, as the code-page-932 bytes the program stores, compares and
// logs. Source files are UTF-8, so the bytes are escaped with the readable form beside them.
#pragma once

// The alias the run always works on when it exists, and the only alias type offered.
inline constexpr char kPreferredAlias[] = "OrvaDat";
inline constexpr char kStandardType[] = "STANDARD";
inline constexpr char kTableListPattern[] = "*.*";

// The table type and side-table names handed to the table-utility library.
inline constexpr char kParadoxType[] = "PARADOX";
inline constexpr char kVerifyTableName[] = "VERIFY.DB";
inline constexpr char kRebuildTableName[] = "Rebuild.DB";
inline constexpr char kBackupTableName[] = "Backup.Db";
inline constexpr char kKeyViolTableName[] = "KEYVIOL.DB";
inline constexpr char kProblemTableName[] = "PROBLEM.DB";

// The run log's header line for a table: kHeaderOpen, the table name, kHeaderClose.
inline constexpr char kHeaderOpen[] = "*---------(";
inline constexpr char kHeaderClose[] = "\x29\x8c\x9f\x8d\xb8\x92\x86";  // )検査中

// Verdicts of verification, by level.
inline constexpr char kVerdictOk[] =
    "\x8c\x9f\x8d\xb8\x82\x6e\x82\x6a\x82\xc5\x82\xb7\x81\x42";  // 検査ＯＫです。
// Levels 1 and 2; the verdict on which the run starts a rebuild.
inline constexpr char kRepairing[] =
    "\x8e\xa9\x93\xae\x8f\x43\x95\x9c\x82\xb5\x82\xdc\x82\xb7\x81\x42";  // 自動修復します。
inline constexpr char kNotAutoRepairable[] =
    "\x8e\xa9\x93\xae\x8f\x43\x95\x9c\x95\x73\x94\x5c\x82\xc5\x82\xb7\x81\x42";  // 自動修復不能です。
inline constexpr char kNotRepairable[] =
    "\x8f\x43\x95\x9c\x95\x73\x94\x5c\x82\xc5\x82\xb7\x81\x42";  // 修復不能です。
// Any other level, and a table that got no verdict at all.
inline constexpr char kCannotVerify[] =
    "\x8c\x9f\x8d\xb8\x95\x73\x94\x5c\x82\xc5\x82\xb7\x81\x42";  // 検査不能です。

// Outcomes of a rebuild.
inline constexpr char kRepairCompleted[] =
    "\x8e\xa9\x93\xae\x8f\x43\x95\x9c\x8a\xae\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42";  // 自動修復完了しました。
inline constexpr char kRepairFailed[] =
    "\x8e\xa9\x93\xae\x8f\x43\x95\x9c\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5\x82\xbd"
    "\x81\x42";  // 自動修復に失敗しました。

// The box shown when the library cannot describe a table's structure.
inline constexpr char kStructureError[] =
    "\x83\x65\x81\x5b\x83\x75\x83\x8b\x8d\x5c\x91\xa2\x82\xc9\x83\x47\x83\x89\x81\x5b\x82\xaa"
    "\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb7\x81\x42";  // テーブル構造にエラーが存在します。
inline constexpr char kErrorCaption[] = "\x83\x47\x83\x89\x81\x5b";  // エラー

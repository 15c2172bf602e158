// mkdemo DIR: writes a demo engine configuration DIR/narv.conf and the tables of its aliases:
// DIR/OrvaDat (healthy tables and one of each kind of damage that verification grades) and
// DIR/Sample (a small healthy alias). An earlier demo in DIR is replaced, recovery folders included.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codepage/codepage.h"
#include "support/fixture_builder.h"

namespace fs = std::filesystem;
using px::FieldType;
using px::Value;
namespace fx = px::fixtures;

namespace {

// Japanese text for alpha fields: the tables use code page 932 like the application's own.
std::string sjis(const char* utf8) { return codepage::utf8ToCp932(utf8).value_or("?"); }

// Builds the keyed CUSTOMER table of 600 rows with alpha text in code page 932; orvaDatTables
// marks it keyed, and products, which makes no key() call, unkeyed.
fx::TableBuilder customers(const std::string& dir, const std::string& name) {
  fx::TableBuilder b(dir, name);
  b.codePage(932)
      .field(FieldType::kLong, 4, "CustNo")
      .field(FieldType::kAlpha, 30, "Name")
      .field(FieldType::kAlpha, 40, "Address")
      .field(FieldType::kDate, 4, "Since")
      .field(FieldType::kCurrency, 8, "Balance")
      .field(FieldType::kMemo, 30, "Notes")
      .key(1);
  static const char* const kNames[] = {"山田商店", "佐藤工業", "鈴木物産", "高橋製作所", "田中運輸",
                                       "伊藤建設", "渡辺食品", "中村電機", "小林印刷", "加藤商事"};
  static const char* const kCities[] = {"東京都千代田区", "大阪市北区", "名古屋市中区", "札幌市中央区",
                                        "福岡市博多区"};
  // Row i gets CustNo 1000 + i, so the numbers 1000..1599 are distinct under the key. Names cycle
  // through the ten entries with i appended, so row 12 is kNames[2] followed by "12" and no two
  // names repeat.
  b.rows(600, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(1000 + i));
    r.setText(1, sjis(kNames[i % 10]) + std::to_string(i));
    // The city cycles every 5 rows, followed by two numbers: row 20 gets kCities[0] then "4-3" (20
    // % 17 + 1 = 4, 20 % 9 + 1 = 3).
    r.setText(2, sjis(kCities[i % 5]) + std::to_string(i % 17 + 1) + "-" + std::to_string(i % 9 + 1));
    // The offset i * 7 % 9000 never wraps for these rows: row 599 gives 4193, so the dates rise
    // steadily from 730000.
    r.setInteger(3, 730000 + static_cast<std::int64_t>(i * 7 % 9000));
    r.setReal(4, static_cast<double>(i % 97) * 1250.5);
    // Only every third row (i = 0, 3, 6, ...) has a memo, and the padding varies the length: row 3
    // adds 120 dots (3 % 5 * 40), row 0 adds none, and the most is 160.
    if (i % 3 == 0)
      r.setText(5, sjis("取引条件：月末締め翌月末払い。担当者が変わりました。") + std::string(i % 5 * 40, '.'));
  });
  return b;
}

fx::TableBuilder products(const std::string& dir, const std::string& name) {
  fx::TableBuilder b(dir, name);
  b.codePage(932)
      .field(FieldType::kAlpha, 12, "Code")
      .field(FieldType::kAlpha, 40, "Title")
      .field(FieldType::kShort, 2, "Stock")
      .field(FieldType::kNumber, 8, "Price")
      .field(FieldType::kLogical, 1, "Active");
  // Codes run from P10000 to P10249 and Stock equals i, because i stays below 500; Active is false
  // on rows 0, 4, 8 and so on.
  b.rows(250, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setText(0, "P" + std::to_string(10000 + i));
    r.setText(1, sjis("部品") + std::to_string(i));
    r.setInteger(2, static_cast<std::int64_t>(i % 500));
    r.setReal(3, 99.5 + static_cast<double>(i));
    r.setLogical(4, i % 4 != 0);
  });
  return b;
}

// The shared layout for every damaged table, each built with its own row count. CustNo is 1000 + i
// % 600, so every order points at one of CUSTOMER's numbers 1000..1599.
fx::TableBuilder orders(const std::string& dir, const std::string& name, std::uint64_t count) {
  fx::TableBuilder b(dir, name);
  b.codePage(932)
      .field(FieldType::kLong, 4, "OrderNo")
      .field(FieldType::kLong, 4, "CustNo")
      .field(FieldType::kTimestamp, 8, "Placed")
      .field(FieldType::kAlpha, 20, "Clerk")
      .key(1)
      .secondaryIndex(px::IndexSpec{{2}, "", false, false, false, false});
  b.rows(count, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(50000 + i));
    r.setInteger(1, static_cast<std::int64_t>(1000 + i % 600));
    // Each row's timestamp is 3,600,000 more than the previous row's, so Placed rises strictly
    // with OrderNo.
    r.setReal(2, 63716202001000.0 + static_cast<double>(i) * 3600000.0);
    r.setText(3, sjis(i % 2 ? "受付" : "営業部"));
  });
  return b;
}

// One demo table: build() first runs make to create fresh files in the alias folder, then runs
// damage on those files when it is set; what is the text printed beside the file name.
struct DemoTable {
  const char* name;
  const char* what;  // printed, so the operator knows what to expect
  std::function<fx::TableBuilder(const std::string& dir, const std::string& name)> make;
  std::function<px::Status(const fx::BuiltTable& t)> damage;  // null: healthy
};

// The list is created once, as a function-local static, and returned by reference; the two healthy
// tables come first, then the damaged ones in the order their descriptions are printed.
const std::vector<DemoTable>& orvaDatTables() {
  static const std::vector<DemoTable> tables = {
      {"CUSTOMER", "healthy, keyed, with memos", customers, nullptr},
      {"PRODUCT", "healthy, unkeyed", products, nullptr},
      {"ORDERS", "record count in the header is wrong (repairable, every record kept)",
       [](auto& d, auto& n) { return orders(d, n, 900); },
       [](const fx::BuiltTable& t) { return fx::setHeaderU32(t.dbPath, 0x06, 1234); }},
      {"STOCK", "primary index missing (repairable, every record kept)",
       [](auto& d, auto& n) { return orders(d, n, 300); },
       [](const fx::BuiltTable& t) { return fx::removeCompanion(t.pxPath); }},
      {"SHIPMENT", "a data block lost from the block chain (repairable, every record kept)",
       [](auto& d, auto& n) { return orders(d, n, 700); },
       [](const fx::BuiltTable& t) { return fx::unlinkBlock(t.dbPath, 3); }},
      {"INVOICE", "a duplicate key (repairable, one record set aside)",
       [](auto& d, auto& n) { return orders(d, n, 400); },
       [](const fx::BuiltTable& t) { return fx::duplicateKey(t.dbPath, 10, 11); }},
      {"PAYMENT", "field descriptions unreadable (not repairable automatically)",
       [](auto& d, auto& n) { return orders(d, n, 200); },
       [](const fx::BuiltTable& t) {
         // The field-type bytes of the first two fields become codes no table uses.
         const std::uint8_t junk[] = {0xEE, 0x04, 0xEF, 0x04};
         return fx::patchBytes(t.dbPath, 0x78, junk);
       }},
      {"ARCHIVE", "nothing recognisable left (not repairable)",
       [](auto& d, auto& n) { return orders(d, n, 200); },
       [](const fx::BuiltTable& t) {
         // The header survives; every data block after it is overwritten.
         const std::vector<std::uint8_t> noise(2048, 0xA5);
         // Overwrites the file in 2048-byte steps from offset 2048 to the file's size at the time
         // of each check, stopping at the first failed patch and returning its status; a 6144-byte
         // file gets patches at 2048 and 4096.
         for (std::uint64_t at = 2048; at < fs::file_size(t.dbPath); at += noise.size()) {
           if (px::Status s = fx::patchBytes(t.dbPath, at, noise); !s.ok()) return s;
         }
         return px::Status{};
       }},
  };
  return tables;
}

// A failed build skips the damage step. Either failure is reported under the table name and
// returns false; success prints, for example, "ORDERS.DB" padded to ten characters followed by the
// description.
bool build(const std::string& dir, const DemoTable& t) {
  fx::BuiltTable built;
  px::Status s = t.make(dir, t.name).build(built);
  if (s.ok() && t.damage) s = t.damage(built);
  if (!s.ok()) {
    std::fprintf(stderr, "mkdemo: %s: %s\n", t.name, s.message().c_str());
    return false;
  }
  std::printf("  %-10s %s\n", (std::string(t.name) + ".DB").c_str(), t.what);
  return true;
}

}  // namespace

// Exit codes: 2 for wrong usage, 1 when narv.conf cannot be written or any table failed, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mkdemo DIR\n");
    return 2;
  }
  const fs::path root = fs::absolute(argv[1]);
  std::error_code ec;
  // The error_code overload keeps a folder that does not exist yet (the first run) from stopping
  // the program; create_directories below has no error_code and throws on failure.
  fs::remove_all(root / "OrvaDat", ec);
  fs::remove_all(root / "Sample", ec);
  fs::create_directories(root / "OrvaDat");
  fs::create_directories(root / "Sample");

  bool ok = true;
  std::printf("Demo alias OrvaDat in %s:\n", (root / "OrvaDat").c_str());
  // build() is placed before && so that every table is still built and reported after an earlier
  // failure; with ok first, the failure would skip the rest.
  for (const DemoTable& t : orvaDatTables()) ok = build((root / "OrvaDat").string(), t) && ok;
  ok = build((root / "Sample").string(), {"PARTS", "healthy", products, nullptr}) && ok;

  std::ofstream conf(root / "narv.conf");
  // Three aliases: Sample and OrvaDat point at the folders just filled, while Accounts is a REMOTE
  // alias whose path does not exist.
  conf << "# Narv engine aliases of the demo (made by mkdemo)\n"
       << "[Sample]\nTYPE = STANDARD\nPATH = " << (root / "Sample").string() << "\n"
       << "DESCRIPTION = a small healthy alias\n\n"
       << "[OrvaDat]\nTYPE = STANDARD\nPATH = " << (root / "OrvaDat").string() << "\n"
       << "DESCRIPTION = the application's data\n\n"
       << "[Accounts]\nTYPE = REMOTE\nPATH = /nonexistent\n"
       << "DESCRIPTION = a server database: not offered\n";
  conf.close();
  // The stream is checked after close() so that a failure while flushing is caught as well as a
  // failure to open.
  if (!conf) {
    std::fprintf(stderr, "mkdemo: cannot write %s\n", (root / "narv.conf").c_str());
    return 1;
  }
  std::printf("Engine configuration: %s\n", (root / "narv.conf").c_str());
  return ok ? 0 : 1;
}

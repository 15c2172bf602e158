// pxmake: tables written by pxlib, for reading back with our reader.
//
//   pxmake types OUT.DB         unkeyed; one field of each type pxlib can write, rows with blanks,
//                               negatives and edge values (values listed in kTypesRows below)
//   pxmake keyed N OUT.DB       keyed on a long (1..N, as Long) plus an alpha and a number, and
//                               its OUT.PX; N large enough spans many blocks and two index levels
//   pxmake alpha-keyed N OUT.DB  keyed on an A12 in pxlib's own sort order, N records in 2 KB
//                                blocks, and its OUT.PX: the keys ("A000000", "b000001",
//                                "C000002", ...) rise in letters, then digits, with the case
//                                alternating, so they are in key order but not in byte order
//   pxmake all-keyed N OUT.DB   keyed on all its fields, a Long 1..N and an A16, and its OUT.PX:
//                               the index describes every field
//   pxmake memo N OUT.DB        unkeyed: a Long 1..N and a memo(20) whose values are blank, fit the
//                               leader, go to slots of shared blocks or to blocks of one or several
//                               units, and its OUT.MB (which pxlib ends where the last value ends)
//
// Run in a child process by the tests (pxlib is not trusted to stay well-behaved).
extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void report(pxdoc_t*, int level, const char* msg, void*) {
  std::fprintf(stderr, "pxlib: %d: %s\n", level, msg);
}

struct FieldSpec {
  const char* name;
  char type;
  int length;    // bytes in the record
  int decimals;  // BCD only
};

pxfield_t* makeFields(pxdoc_t* doc, const std::vector<FieldSpec>& specs) {
  auto* fields = static_cast<pxfield_t*>(
      doc->malloc(doc, specs.size() * sizeof(pxfield_t), "pxmake fields"));
  for (std::size_t i = 0; i < specs.size(); ++i) {
    fields[i].px_fname = PX_strdup(doc, specs[i].name);
    fields[i].px_ftype = specs[i].type;
    fields[i].px_flen = specs[i].length;
    fields[i].px_fdc = specs[i].decimals;
  }
  return fields;
}

// One row of the types table; `blank` writes every field blank.
struct TypesRow {
  bool blank;
  const char* alpha;
  short small;
  int count;
  double price;
  double ratio;
  int flag;
  int day;
  int clock;
  double stamp;
  const char* amount;
  unsigned char raw[6];
  const char* note;
};

const std::vector<FieldSpec> kTypesFields = {
    {"Name", pxfAlpha, 12, 0},      {"Small", pxfShort, 2, 0},      {"Count", pxfLong, 4, 0},
    {"Price", pxfCurrency, 8, 0},   {"Ratio", pxfNumber, 8, 0},     {"Flag", pxfLogical, 1, 0},
    {"Day", pxfDate, 4, 0},         {"Clock", pxfTime, 4, 0},       {"Stamp", pxfTimestamp, 8, 0},
    {"Amount", pxfBCD, 17, 2},      {"Raw", pxfBytes, 6, 0},        {"Note", pxfMemoBLOb, 30, 0},
};

const TypesRow kTypesRows[] = {
    {false, "alpha", 1, 100000, 12.5, 0.25, 1, 736695, 3601000, 63716202001000.0, "12.34",
     {1, 2, 3, 4, 5, 6}, "short memo"},
    {true, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, {}, nullptr},
    {false, "-", -1, -2, -0.01, -1e300, 0, 1, 0, 86400000.0, "-12.34",
     {0xff, 0, 0, 0, 0, 0x80}, "x"},
    {false, "ABCDEFGHIJKL", 32767, 2147483647, 1e15, 1.7976931348623157e308, 1, 3652059, 86399999,
     1e15, "9999999999999999999999999999.99", {0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f},
     "exactly twenty chars"},
    {false, "\xe9t\xe9", -32767, -2147483647, -1e15, -4.9e-324, 0, -1, 1, -1.0, "0.01",
     {0x41, 0, 0, 0, 0, 0}, "\xe4\xf6\xfc"},
    {false, "0", 0, 0, 0.0, 0.0, 0, 736330, 43200000, 0.5, "0.00", {0x20, 0, 0, 0, 0, 0},
     "twenty chars or so.."},
};

// The table's .PX over its key fields, built by pxlib from the table as written, read back.
int writePrimaryIndex(const char* path, const std::vector<FieldSpec>& keys) {
  std::string pxPath = path;
  pxPath = pxPath.substr(0, pxPath.rfind('.')) + ".PX";
  pxdoc_t* doc = PX_new2(report, nullptr, nullptr, nullptr);
  if (PX_open_file(doc, path) < 0) return 1;
  pxdoc_t* index = PX_new2(report, nullptr, nullptr, nullptr);
  if (PX_create_file(index, makeFields(index, keys), static_cast<int>(keys.size()), pxPath.c_str(),
                     pxfFileTypPrimIndex) < 0)
    return 1;
  if (PX_write_primary_index(doc, index) < 0) return 1;
  PX_close(index);
  PX_delete(index);
  PX_close(doc);
  PX_delete(doc);
  return 0;
}

int writeTypes(const char* path) {
  pxdoc_t* doc = PX_new2(report, nullptr, nullptr, nullptr);
  pxfield_t* fields = makeFields(doc, kTypesFields);
  if (PX_create_file(doc, fields, static_cast<int>(kTypesFields.size()), path,
                     pxfFileTypNonIndexDB) < 0)
    return 1;
  PX_set_tablename(doc, "types");
  const int size = PX_get_recordsize(doc);
  std::vector<char> rec(static_cast<std::size_t>(size));
  for (const TypesRow& row : kTypesRows) {
    std::memset(rec.data(), 0, rec.size());
    char* p = rec.data();
    const int n = row.blank ? 0 : 1;  // pxlib's writers take length 0 as "store blank"
    PX_put_data_alpha(doc, p, 12, const_cast<char*>(row.blank ? "" : row.alpha));
    p += 12;
    PX_put_data_short(doc, p, 2 * n, row.small);
    p += 2;
    PX_put_data_long(doc, p, 4 * n, row.count);
    p += 4;
    PX_put_data_double(doc, p, 8 * n, row.price);
    p += 8;
    PX_put_data_double(doc, p, 8 * n, row.ratio);
    p += 8;
    PX_put_data_byte(doc, p, n, static_cast<char>(row.flag));
    p += 1;
    PX_put_data_long(doc, p, 4 * n, row.day);
    p += 4;
    PX_put_data_long(doc, p, 4 * n, row.clock);
    p += 4;
    PX_put_data_double(doc, p, 8 * n, row.stamp);
    p += 8;
    PX_put_data_bcd(doc, p, 2, const_cast<char*>(row.amount));
    p += 17;
    if (!row.blank) std::memcpy(p, row.raw, 6);
    p += 6;
    if (!row.blank)
      PX_put_data_blob(doc, p, 30, const_cast<char*>(row.note),
                       static_cast<int>(std::strlen(row.note)));
    if (PX_put_record(doc, rec.data()) < 0) return 1;
  }
  PX_close(doc);
  PX_delete(doc);
  return 0;
}

// Keys 1..n; the alpha is "name<k>" and the number k / 8.
int writeKeyed(long n, const char* path) {
  const std::vector<FieldSpec> specs = {
      {"Id", pxfLong, 4, 0}, {"Label", pxfAlpha, 16, 0}, {"Value", pxfNumber, 8, 0}};
  {
    pxdoc_t* doc = PX_new2(report, nullptr, nullptr, nullptr);
    pxfield_t* fields = makeFields(doc, specs);
    if (PX_create_file(doc, fields, static_cast<int>(specs.size()), path, pxfFileTypIndexDB) < 0)
      return 1;
    PX_set_tablename(doc, "keyed");
    PX_set_value(doc, "numprimkeys", 1);
    std::vector<char> rec(static_cast<std::size_t>(PX_get_recordsize(doc)));
    for (long k = 1; k <= n; ++k) {
      std::memset(rec.data(), 0, rec.size());
      PX_put_data_long(doc, rec.data(), 4, static_cast<int>(k));
      const std::string label = "name" + std::to_string(k);
      PX_put_data_alpha(doc, rec.data() + 4, 16, const_cast<char*>(label.c_str()));
      PX_put_data_double(doc, rec.data() + 20, 8, static_cast<double>(k) / 8.0);
      if (PX_put_record(doc, rec.data()) < 0) return 1;
    }
    PX_close(doc);
    PX_delete(doc);
  }
  return writePrimaryIndex(path, {specs[0]});
}

// Keys (k, "key<k>") for k = 1..n.
int writeAllKeyed(long n, const char* path) {
  const std::vector<FieldSpec> specs = {{"Id", pxfLong, 4, 0}, {"Label", pxfAlpha, 16, 0}};
  {
    pxdoc_t* doc = PX_new2(report, nullptr, nullptr, nullptr);
    if (PX_create_file(doc, makeFields(doc, specs), static_cast<int>(specs.size()), path, pxfFileTypIndexDB) < 0)
      return 1;
    PX_set_tablename(doc, "allkeyed");
    PX_set_value(doc, "numprimkeys", 2);
    std::vector<char> rec(static_cast<std::size_t>(PX_get_recordsize(doc)));
    for (long k = 1; k <= n; ++k) {
      std::memset(rec.data(), 0, rec.size());
      PX_put_data_long(doc, rec.data(), 4, static_cast<int>(k));
      const std::string label = "key" + std::to_string(k);
      PX_put_data_alpha(doc, rec.data() + 4, 16, const_cast<char*>(label.c_str()));
      if (PX_put_record(doc, rec.data()) < 0) return 1;
    }
    PX_close(doc);
    PX_delete(doc);
  }
  return writePrimaryIndex(path, specs);
}

// Key k: the letter k * 26 / n, upper case for even k, then k in six digits; a Long value k.
int writeAlphaKeyed(long n, const char* path) {
  const std::vector<FieldSpec> specs = {{"Key", pxfAlpha, 12, 0}, {"Value", pxfLong, 4, 0}};
  {
    pxdoc_t* doc = PX_new2(report, nullptr, nullptr, nullptr);
    if (PX_create_file(doc, makeFields(doc, specs), static_cast<int>(specs.size()), path, pxfFileTypIndexDB) < 0)
      return 1;
    doc->px_head->px_maxtablesize = 2;  // many blocks from few records
    PX_set_tablename(doc, "alphakey");
    PX_set_value(doc, "numprimkeys", 1);
    std::vector<char> rec(static_cast<std::size_t>(PX_get_recordsize(doc)));
    for (long k = 0; k < n; ++k) {
      std::memset(rec.data(), 0, rec.size());
      char key[32];
      const char letter = static_cast<char>((k % 2 == 0 ? 'A' : 'a') + k * 26 / n);
      std::snprintf(key, sizeof key, "%c%06ld", letter, k);
      PX_put_data_alpha(doc, rec.data(), 12, key);
      PX_put_data_long(doc, rec.data() + 12, 4, static_cast<int>(k));
      if (PX_put_record(doc, rec.data()) < 0) return 1;
    }
    PX_close(doc);
    PX_delete(doc);
  }
  return writePrimaryIndex(path, {specs[0]});
}

// Value k of the memo table: its length cycles through blank, in the leader, a slot, and blocks of
// one and of three units; its bytes say which value they are.
std::string memoValue(long k) {
  static const std::size_t kLengths[] = {0, 12, 300, 3000, 9000};
  std::string v(kLengths[k % 5], ' ');
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<char>('a' + (k + static_cast<long>(i)) % 26);
  return v;
}

int writeMemo(long n, const char* path) {
  const std::vector<FieldSpec> specs = {{"Id", pxfLong, 4, 0}, {"Note", pxfMemoBLOb, 20, 0}};
  pxdoc_t* doc = PX_new2(report, nullptr, nullptr, nullptr);
  if (PX_create_file(doc, makeFields(doc, specs), static_cast<int>(specs.size()), path, pxfFileTypNonIndexDB) < 0)
    return 1;
  PX_set_tablename(doc, "memo");
  std::string mbPath = path;
  mbPath = mbPath.substr(0, mbPath.rfind('.')) + ".MB";
  pxblob_t* blob = PX_new_blob(doc);
  if (PX_create_blob_file(blob, mbPath.c_str()) < 0) return 1;
  doc->px_blob = blob;
  for (long k = 0; k < n; ++k) {
    std::string value = memoValue(k);
    pxval_t id{}, note{};
    id.type = pxfLong;
    id.value.lval = k + 1;
    note.type = pxfMemoBLOb;
    note.isnull = value.empty() ? 1 : 0;
    note.value.str.val = value.data();
    note.value.str.len = static_cast<int>(value.size());
    pxval_t* row[] = {&id, &note};
    if (PX_insert_record(doc, row) < 0) return 1;
  }
  PX_close_blob(blob);
  PX_close(doc);
  PX_delete(doc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PX_boot();
  if (argc == 3 && std::strcmp(argv[1], "types") == 0) return writeTypes(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "keyed") == 0)
    return writeKeyed(std::strtol(argv[2], nullptr, 10), argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "alpha-keyed") == 0)
    return writeAlphaKeyed(std::strtol(argv[2], nullptr, 10), argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "all-keyed") == 0)
    return writeAllKeyed(std::strtol(argv[2], nullptr, 10), argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "memo") == 0) return writeMemo(std::strtol(argv[2], nullptr, 10), argv[3]);
  std::fprintf(stderr,
               "usage: pxmake types OUT.DB | pxmake keyed N OUT.DB | pxmake alpha-keyed N OUT.DB | "
               "pxmake all-keyed N OUT.DB | pxmake memo N OUT.DB\n");
  return 2;
}

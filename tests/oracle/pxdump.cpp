// pxdump: what pxlib reads from one table, in the text form of canonical.h.
//
//   pxdump [--px FILE.PX] [--mb FILE.MB] TABLE.DB
//   pxdump FILE.PX          (an index file: its entries, key fields then child, count, third short)
//
// pxlib aborts, loops or rejects valid files in known cases (see oracle_test.cpp), so the tests
// only ever run this in a child process with a time limit. pxlib's own messages go to stderr as
// "pxlib: <level>: <text>" lines; the exit status is 0 when the header could be read.
// paradox.h declares C functions without extern "C".
extern "C" {
#include <paradox.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "canonical.h"

namespace {

std::vector<std::string> gErrors;

void collectError(pxdoc_t*, int level, const char* msg, void*) {
  std::fprintf(stderr, "pxlib: %d: %s\n", level, msg);
  if (level != PX_Warning) gErrors.push_back(msg);
}

std::string formatValue(pxdoc_t* doc, const pxfield_t& field, char* data) {
  switch (static_cast<unsigned char>(field.px_ftype)) {
    case pxfAlpha: {
      char* value = nullptr;
      const int r = PX_get_data_alpha(doc, data, field.px_flen, &value);
      if (r <= 0 || value == nullptr) return r == 0 ? oracle::nullValue() : "error";
      std::string out = oracle::alphaValue(value);
      doc->free(doc, value);
      return out;
    }
    case pxfShort: {
      short int v = 0;
      const int r = PX_get_data_short(doc, data, field.px_flen, &v);
      return r == 0 ? oracle::nullValue() : oracle::integerValue(v);
    }
    case pxfDate:
    case pxfLong:
    case pxfTime:
    case pxfAutoInc: {
      long v = 0;
      const int r = PX_get_data_long(doc, data, field.px_flen, &v);
      return r == 0 ? oracle::nullValue() : oracle::integerValue(v);
    }
    case pxfCurrency:
    case pxfNumber:
    case pxfTimestamp: {
      double v = 0;
      const int r = PX_get_data_double(doc, data, field.px_flen, &v);
      return r == 0 ? oracle::nullValue() : oracle::doubleValue(v);
    }
    case pxfLogical: {
      char v = 0;
      const int r = PX_get_data_byte(doc, data, field.px_flen, &v);
      return r == 0 ? oracle::nullValue() : oracle::integerValue(v);
    }
    case pxfBCD: {
      char* value = nullptr;
      const int r = PX_get_data_bcd(doc, reinterpret_cast<unsigned char*>(data), field.px_fdc, &value);
      if (r <= 0 || value == nullptr) return r == 0 ? oracle::nullValue() : "error";
      std::string out = oracle::bcdValue(value);
      doc->free(doc, value);
      return out;
    }
    case pxfBytes: {
      // Some pxlib versions copy into the buffer passed in, others allocate one and return it.
      std::vector<char> buf(static_cast<std::size_t>(field.px_flen));
      char* p = buf.data();
      const int r = PX_get_data_bytes(doc, data, field.px_flen, &p);
      if (r == 0) return oracle::nullValue();
      std::string out = oracle::bytesValue(p, buf.size());
      if (p != buf.data()) doc->free(doc, p);
      return out;
    }
    case pxfMemoBLOb:
    case pxfBLOb:
    case pxfFmtMemoBLOb:
    case pxfOLE:
    case pxfGraphic: {
      // The length is read from the descriptor here: pxlib reports a blank blob as an error.
      const int leader = field.px_flen - 10;
      if (leader < 0) return "error";
      std::uint32_t length = 0;
      std::memcpy(&length, data + leader + 4, 4);
      if (length == 0) return oracle::nullValue();
      int mod = 0, size = 0;
      char* value = nullptr;
      const std::size_t errorsBefore = gErrors.size();
      const int r = PX_get_data_blob(doc, data, field.px_flen, &mod, &size, &value);
      gErrors.resize(errorsBefore);  // "no blob file" is expected when --mb is not given
      if (r <= 0 || value == nullptr) return oracle::blobUnavailable(length);
      std::string out = oracle::blobValue(static_cast<std::size_t>(size), value);
      doc->free(doc, value);
      return out;
    }
    default:
      return "unknown-type";
  }
}

int usage() {
  std::fprintf(stderr, "usage: pxdump [--px FILE.PX] [--mb FILE.MB] TABLE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* pxPath = nullptr;
  const char* mbPath = nullptr;
  const char* tablePath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--px") == 0 && i + 1 < argc) {
      pxPath = argv[++i];
    } else if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) {
      mbPath = argv[++i];
    } else if (tablePath == nullptr && argv[i][0] != '-') {
      tablePath = argv[i];
    } else {
      return usage();
    }
  }
  if (tablePath == nullptr) return usage();

  PX_boot();
  pxdoc_t* doc = PX_new2(collectError, nullptr, nullptr, nullptr);
  if (doc == nullptr || PX_open_file(doc, tablePath) < 0) {
    std::printf("open-failed\n");
    return 1;
  }
  pxhead_t* h = doc->px_head;
  std::printf("table\trecords\t%d\tfields\t%d\trecordsize\t%d\tfiletype\t%d\tversion\t%d\t"
              "codepage\t%d\tkeyfields\t%d\tfileblocks\t%u\tblocksize\t%d\n",
              h->px_numrecords, h->px_numfields, h->px_recordsize, h->px_filetype,
              h->px_fileversion, h->px_doscodepage, h->px_primarykeyfields, h->px_fileblocks,
              h->px_maxtablesize * 1024);
  for (int i = 0; i < h->px_numfields; ++i) {
    const pxfield_t* f = PX_get_field(doc, i);
    std::printf("field\t%d\t%d\t%d\t%s\n", i, static_cast<unsigned char>(f->px_ftype),
                f->px_ftype == pxfBCD ? f->px_fdc : f->px_flen,
                oracle::quoted(f->px_fname ? f->px_fname : "").c_str());
  }
  std::fflush(stdout);

  if (pxPath != nullptr) {
    pxdoc_t* index = PX_new2(collectError, nullptr, nullptr, nullptr);
    const std::size_t errorsBefore = gErrors.size();
    if (PX_open_file(index, pxPath) < 0 || PX_read_primary_index(index) < 0 ||
        PX_add_primary_index(doc, index) < 0) {
      std::printf("index-rejected\t%s\n",
                  gErrors.size() > errorsBefore ? gErrors.back().c_str() : "unknown");
    }
  }
  if (mbPath != nullptr && PX_set_blob_file(doc, mbPath) < 0) {
    std::printf("blob-file-rejected\n");
  }

  const bool isIndex = h->px_filetype == pxfFileTypPrimIndex || h->px_filetype == pxfFileTypSecIndex ||
                       h->px_filetype == pxfFileTypSecIndexG;
  std::vector<char> record(static_cast<std::size_t>(h->px_recordsize) + 16);
  int rows = 0;
  for (int r = 0; r < h->px_numrecords; ++r) {
    if (PX_get_record(doc, r, record.data()) == nullptr) {
      std::printf("unreadable\t%d\n", r);
      continue;
    }
    std::vector<std::string> values;
    int offset = 0;
    for (int i = 0; i < h->px_numfields; ++i) {
      const pxfield_t* f = PX_get_field(doc, i);
      values.push_back(formatValue(doc, *f, record.data() + offset));
      offset += f->px_flen;
    }
    if (isIndex) {  // child block, count, third short
      for (int k = 0; k < 3 && offset + 2 <= h->px_recordsize; ++k, offset += 2) {
        short int v = 0;
        const int got = PX_get_data_short(doc, record.data() + offset, 2, &v);
        values.push_back(got == 0 ? oracle::nullValue() : oracle::integerValue(v));
      }
    }
    std::printf("%s\n", oracle::joinRow(static_cast<std::size_t>(r), values).c_str());
    ++rows;
  }
  std::printf("end\t%d\n", rows);
  std::fflush(stdout);
  PX_delete(doc);
  return 0;
}

// Rebuild of one table: the calls in order, the descriptor handed to the library byte for byte,
// its arrays given back on every way out, and the outcome in the log. The library's answers after
// the restart are scripted: the real library describes only real tables (no counts of our
// choosing) and its count, fill and rebuild calls do not fail on demand.
#include <cstring>
#include <functional>

#include "LowMemoryProbe.h"
#include "ScriptedWindowFixture.h"
#include "utility/Vell32.h"
#include "engine/Engine.h"
#include "platform/Forms.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Counts = std::array<std::uint16_t, 7>;

// Where each group's count and array pointer sit in the descriptor.
constexpr std::size_t kCountAt[6] = {622, 632, 642, 652, 662, 672};
// Groups 1 to 5 take ten bytes each, with the count six bytes before the pointer. Group 6's
// pointer follows its count by two. Group 7 has a pointer but no count slot, and that pointer ends
// the 682-byte descriptor at 678 + 4.
constexpr std::size_t kArrayAt[7] = {628, 638, 648, 658, 668, 674, 678};
// Bytes per element of each group, the same sizes as kCRTblElementSize. An array takes count times
// this, so 65535 records of group 1 take 4,063,170 bytes.
constexpr std::size_t kElement[7] = {62, 893, 1064, 1219, 373, 62, 128};

// Reads a little-endian 32-bit value. The top byte is widened to unsigned before its 24-bit shift,
// so a byte of 0x80 or more does not shift into the sign bit of int.
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                    static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Drives RebuildBtnClick against scripted library answers and watches each logged call through
// Observe. It keeps the counts it scripted, the array addresses seen at the fill and the cursor at
// every call.
class Rebuild : public ScriptedWindowTest {
 protected:
  // Starts from a window whose verdict already promises a repair, with that line in the log, so
  // each test's log opens with it unless the test clears Memo1.
  void SetUp() override {
    Configure({{"OrvaDat", "STANDARD", TableDir("orva", {"A.DB"})}});
    Open();
    TablePath = "D:\\ORVA\\A.DB";
    StatusText = Cp932("自動修復します。");
    form_->Memo1->Lines()->Add(StatusText);
    seams::Reset();
    seams::OnCall([this](const seams::Call& call) { Observe(call); });
  }

  // At each call: the cursor, and at the fill whether every array is whole; at the callback's
  // removal whether the arrays are already given back.
  void Observe(const seams::Call& call) {
    // The call's name is its text up to the first '('.
    const std::string name = call.text.substr(0, call.text.find('('));
    cursors_.push_back(name + ":" + (Screen->Cursor() == crHourGlass ? "hourglass" : "default"));
    // Reads the seven pointers from the descriptor as passed to the fill and checks the first and
    // last byte of each non-null array. With group 2 at count 1, the last byte is address + 892.
    if (name == "VellFillCRTblDesc") {
      arrays_.clear();
      for (std::size_t g = 0; g < 7; ++g) {
        const std::uint32_t address = U32(call.descriptor, kArrayAt[g]);
        const std::size_t bytes = counts_[g] * kElement[g];
        arrays_.push_back(address);
        if (address != 0) {
          EXPECT_TRUE(Mapped(address)) << "group " << g + 1;
          EXPECT_TRUE(Mapped(address + bytes - 1)) << "group " << g + 1;
        }
      }
    }
    // By the time the callback is cleared, which is the last call of the runs that reach the fill,
    // the arrays recorded there must already be unmapped.
    if (name == "NarvRegisterCallback")
      for (std::uint32_t address : arrays_)
        if (address != 0) {
          EXPECT_FALSE(Mapped(address)) << "array still held at the clean-up";
        }
  }

  // Keeps the counts for Observe and ExpectedDescriptor and scripts them as the count query's
  // answer. Group 7's count sizes its array even though the descriptor holds no slot for it.
  void CountsAre(const Counts& counts) {
    counts_ = counts;
    seams::Reply reply;
    reply.counts = counts;
    seams::Script("VellGetCRTblDescCount", reply);
  }

  // The descriptor as the program must prepare it, with the array addresses it chose.
  std::vector<std::uint8_t> ExpectedDescriptor(const std::string& path,
                                               const std::vector<std::uint8_t>& actual) const {
    // All other bytes stay zero, so a stray write anywhere in the descriptor fails the comparison.
    // The path's terminating zero is copied too.
    std::vector<std::uint8_t> d(682, 0);
    std::memcpy(d.data(), path.c_str(), path.size() + 1);
    // The type and the rebuild table name are copied without their zero; the zeroed bytes after
    // them end the strings.
    std::memcpy(d.data() + 261, "PARADOX", 7);
    std::memcpy(d.data() + 293, "Rebuild.DB", 10);
    for (std::size_t g = 0; g < 6; ++g) {
      // Counts are little-endian 16-bit: 65535 gives 0xFF 0xFF and 3 gives 0x03 0x00.
      d[kCountAt[g]] = static_cast<std::uint8_t>(counts_[g] & 0xFF);
      d[kCountAt[g] + 1] = static_cast<std::uint8_t>(counts_[g] >> 8);
    }
    // The array addresses are chosen at run time, so they are taken from the actual descriptor and
    // checked separately.
    for (std::size_t g = 0; g < 7; ++g)
      std::memcpy(d.data() + kArrayAt[g], actual.data() + kArrayAt[g], 4);
    return d;
  }

  // Checks that the arrays recorded at the latest fill are unmapped.
  void ExpectArraysGivenBack() const {
    for (std::uint32_t address : arrays_)
      if (address != 0) {
        EXPECT_FALSE(Mapped(address));
      }
  }

  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const std::string& t : seams::CallTexts()) names.push_back(t.substr(0, t.find('(')));
    return names;
  }

  // All zero until CountsAre or a test sets it.
  Counts counts_{};
  std::vector<std::uint32_t> arrays_;
  // One entry per observed call, name and cursor, gathered over the whole test.
  std::vector<std::string> cursors_;
};

TEST_F(Rebuild, CallsInOrderWithTheirArguments) {
  VerifyGives(0);  // a second verification that finds nothing does not stop the rebuild
  CountsAre({3, 1, 0, 0, 0, 0, 0});
  seams::Script("VellFillCRTblDesc", {});
  seams::Script("VellRebuildTable", {});
  form_->RebuildBtnClick(nullptr);
  // Call texts show paths quoted. The expected order is restart, verify, count, fill, rebuild,
  // then the callback cleared.
  const std::string path = "\"D:\\ORVA\\A.DB\"";
  EXPECT_THAT(seams::CallTexts(),
              ElementsAre("VellExit()", "VellInit(set)",
                          "VellVerifyTable(" + path + ", \"PARADOX\", \"VERIFY.DB\", 0, 0, set)",
                          "VellGetCRTblDescCount(" + path + ", set, set, set, set, set, set, set)",
                          "VellFillCRTblDesc(set, " + path + ", 0)",
                          "VellRebuildTable(" + path +
                              ", \"PARADOX\", \"Backup.Db\", \"KEYVIOL.DB\", \"PROBLEM.DB\", set)",
                          "NarvRegisterCallback(0, 23, 0, 268, set, null)"));
  const auto& calls = seams::Calls();
  // The verify, count, fill and rebuild calls all use the session handle stored by the restart's
  // VellInit.
  for (std::size_t i = 2; i < 6; ++i) EXPECT_EQ(calls[i].session, calls[1].storedSession);
  // Every observed call ran under the hourglass, and the default cursor is back afterwards.
  EXPECT_THAT(cursors_, ::testing::Each(::testing::EndsWith(":hourglass")));
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_EQ(Utf8(StatusText), "自動修復完了しました。");
  EXPECT_THAT(Log(), ElementsAre("自動修復します。", "自動修復完了しました。"));
  ExpectArraysGivenBack();
}

TEST_F(Rebuild, TheDescriptorHandedOverByteForByte) {
  const Counts cases[] = {
      {3, 2, 1, 4, 1, 2, 2},
      {0, 0, 0, 0, 0, 0, 0},
      {1, 0, 0, 0, 0, 0, 0},  // a table without indexes: a null index array
      {0, 0, 0, 0, 0, 2, 5},  // group 7 sized by its own count
      {65535, 1, 0, 0, 0, 0, 0},
  };
  // Each case starts from a fresh call log and script and installs the observer again, as SetUp
  // does.
  for (const Counts& counts : cases) {
    SCOPED_TRACE(::testing::PrintToString(counts));
    seams::Reset();
    seams::OnCall([this](const seams::Call& call) { Observe(call); });
    VerifyGives(1);
    CountsAre(counts);
    seams::Script("VellFillCRTblDesc", {});
    seams::Script("VellRebuildTable", {});
    form_->RebuildBtnClick(nullptr);
    const auto fills = seams::CallsOf("VellFillCRTblDesc");
    ASSERT_EQ(fills.size(), 1u);
    const std::vector<std::uint8_t>& handed = fills[0].descriptor;
    ASSERT_EQ(handed.size(), 682u);
    // Everything but the array pointers must match byte for byte.
    EXPECT_EQ(handed, ExpectedDescriptor(TablePath, handed));
    std::vector<std::uint32_t> seen;
    for (std::size_t g = 0; g < 7; ++g) {
      const std::uint32_t address = U32(handed, kArrayAt[g]);
      // A group gets an array exactly when its count is non-zero, so the all-zero case hands over
      // seven null pointers.
      EXPECT_EQ(address != 0, counts[g] != 0) << "group " << g + 1;
      if (address != 0) {
        // No two groups may share one array.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), address), 0) << "shared array";
        seen.push_back(address);
      }
    }
    // The rebuild gets the same descriptor, as filled.
    EXPECT_EQ(seams::CallsOf("VellRebuildTable").at(0).descriptor, handed);
    ExpectArraysGivenBack();
  }
}

TEST_F(Rebuild, APathOfTheFullLengthFitsAndALongerOneIsNotRebuilt) {
  // Three bytes of drive, 254 of name and three of extension make 260 bytes, which with the zero
  // fill bytes 0 to 260, just before the type at 261.
  const std::string fits = "D:\\" + std::string(254, 'x') + ".DB";  // 260 bytes
  ASSERT_EQ(fits.size(), 260u);
  TablePath = fits;
  VerifyGives(1);
  CountsAre({1, 0, 0, 0, 0, 0, 0});
  seams::Script("VellFillCRTblDesc", {});
  seams::Script("VellRebuildTable", {});
  form_->RebuildBtnClick(nullptr);
  const std::vector<std::uint8_t> handed = seams::CallsOf("VellFillCRTblDesc").at(0).descriptor;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(handed.data())), fits);
  EXPECT_EQ(handed[260], 0);
  EXPECT_EQ(Utf8(StatusText), "自動修復完了しました。");

  // One byte more would be cut, naming another file: the table is not rebuilt.
  seams::Reset();
  // With 261 bytes there is no room left for the zero before the type.
  TablePath = fits + "x";
  VerifyGives(1);
  CountsAre({1, 0, 0, 0, 0, 0, 0});
  // Fill and rebuild are left unscripted; the run stops after the count query and clears the
  // callback.
  form_->RebuildBtnClick(nullptr);
  EXPECT_THAT(CallNames(), ElementsAre("VellExit", "VellInit", "VellVerifyTable",
                                       "VellGetCRTblDescCount", "NarvRegisterCallback"));
  EXPECT_EQ(Utf8(StatusText), "自動修復に失敗しました。");
  // The log keeps the first run's lines and adds the failure.
  EXPECT_THAT(Log(), ElementsAre("自動修復します。", "自動修復完了しました。",
                                 "自動修復に失敗しました。"));
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

struct OutcomeCase {
  const char* name;
  std::function<void()> script;      // after the second verification
  std::vector<std::string> calls;    // from the count query on
  std::vector<std::string> boxes;    // texts of the boxes shown
  const char* outcome;               // the line written and the final StatusText
};

TEST_F(Rebuild, EachOutcomeIsStoredAndLoggedOnce) {
  const OutcomeCase cases[] = {
      {"rebuilt",
       [] {
         seams::Script("VellFillCRTblDesc", {});
         seams::Script("VellRebuildTable", {});
       },
       {"VellGetCRTblDescCount", "VellFillCRTblDesc", "VellRebuildTable"}, {},
       "自動修復完了しました。"},
      {"rebuild fails",
       [] {
         seams::Script("VellFillCRTblDesc", {});
         Fails("VellRebuildTable", mervo::Code::kRebuildFailed);
       },
       {"VellGetCRTblDescCount", "VellFillCRTblDesc", "VellRebuildTable"}, {},
       "自動修復に失敗しました。"},
      // The structure box, then the outcome: the log does not repeat the promise of a repair.
      {"fill fails", [] { Fails("VellFillCRTblDesc", mervo::Code::kFieldDescriptionsDamaged); },
       {"VellGetCRTblDescCount", "VellFillCRTblDesc"}, {"テーブル構造にエラーが存在します。"},
       "自動修復に失敗しました。"},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    seams::Reset();
    seams::OnCall([this](const seams::Call& call) { Observe(call); });
    boxes_.Forget();
    // Memo1 is cleared so the log holds only what this run writes.
    form_->Memo1->Lines()->Clear();
    StatusText = Cp932("自動修復します。");
    VerifyGives(2);
    // Every group is non-zero, so all seven arrays are allocated and must be given back on each
    // way out.
    CountsAre({2, 1, 1, 1, 1, 1, 1});
    c.script();
    form_->RebuildBtnClick(nullptr);
    std::vector<std::string> names = CallNames();
    names.erase(names.begin(), names.begin() + 3);  // the restart and the second verification
    std::vector<std::string> expected = c.calls;
    // Every outcome ends with the callback cleared.
    expected.push_back("NarvRegisterCallback");
    EXPECT_THAT(names, ::testing::ElementsAreArray(expected));
    EXPECT_THAT(BoxTexts(), ::testing::ElementsAreArray(c.boxes));
    EXPECT_EQ(Utf8(StatusText), c.outcome);
    EXPECT_THAT(Log(), ElementsAre(c.outcome));
    EXPECT_EQ(Screen->Cursor(), crDefault);
    ExpectArraysGivenBack();
  }
}

TEST_F(Rebuild, TheStructureBoxIsAModalErrorBoxWithOneOk) {
  VerifyGives(1);
  CountsAre({1, 0, 0, 0, 0, 0, 0});
  Fails("VellFillCRTblDesc", mervo::Code::kFieldDescriptionsDamaged);
  form_->RebuildBtnClick(nullptr);
  ASSERT_EQ(boxes_.Shown().size(), 1u);
  const ShownBox& shown = boxes_.Shown()[0];
  EXPECT_EQ(Utf8(shown.box.text), "テーブル構造にエラーが存在します。");
  EXPECT_EQ(Utf8(shown.box.caption), "エラー");
  EXPECT_EQ(shown.box.icon, BoxIcon::Error);
  EXPECT_THAT(shown.box.buttons, ElementsAre("OK"));
  EXPECT_TRUE(shown.modal);
}

TEST_F(Rebuild, CountsThatCannotBeReadEndWithoutARebuild) {
  VerifyGives(1);
  // A count query that fails reaches neither the fill nor a box, yet the failed repair is still
  // stored and logged.
  Fails("VellGetCRTblDescCount", mervo::Code::kHeaderDamaged);
  form_->RebuildBtnClick(nullptr);
  EXPECT_THAT(CallNames(), ElementsAre("VellExit", "VellInit", "VellVerifyTable",
                                       "VellGetCRTblDescCount", "NarvRegisterCallback"));
  EXPECT_THAT(BoxTexts(), IsEmpty());
  EXPECT_EQ(Utf8(StatusText), "自動修復に失敗しました。");
  EXPECT_THAT(Log(), ElementsAre("自動修復します。", "自動修復に失敗しました。"));
}

struct RaisingCase {
  const char* name;
  mervo::Code code;
  std::function<void(mervo::Code)> script;
  std::vector<std::string> calls;
  bool logged;  // whether the outcome line was written before the exception
};

// Each case fails one call with a status. The click must raise EDBEngineError carrying that
// status, and still restore the cursor and give back any arrays.
TEST_F(Rebuild, FailuresThatRaise) {
  const RaisingCase cases[] = {
      {"closing for the restart", mervo::Code::kBadSession,
       [](mervo::Code code) { Fails("VellExit", code); }, {"VellExit"}, false},
      {"opening for the restart", mervo::Code::kTooManySessions,
       [](mervo::Code code) {
         seams::Script("VellExit", {});
         Fails("VellInit", code);
       },
       {"VellExit", "VellInit"}, false},
      {"the second verification", mervo::Code::kFileUnreadable,
       [](mervo::Code code) {
         seams::Script("VellExit", {});
         seams::Script("VellInit", {});
         Fails("VellVerifyTable", code);
       },
       {"VellExit", "VellInit", "VellVerifyTable", "NarvRegisterCallback"}, false},
      {"clearing the callback at the end", mervo::Code::kInvalidArgument,
       [](mervo::Code code) {
         seams::Script("VellExit", {});
         seams::Script("VellInit", {});
         VerifyGives(1);
         seams::Reply counts;
         counts.counts = {2, 1, 0, 0, 0, 0, 0};
         seams::Script("VellGetCRTblDescCount", counts);
         seams::Script("VellFillCRTblDesc", {});
         seams::Script("VellRebuildTable", {});
         Fails("NarvRegisterCallback", code);
       },
       {"VellExit", "VellInit", "VellVerifyTable", "VellGetCRTblDescCount", "VellFillCRTblDesc",
        "VellRebuildTable", "NarvRegisterCallback"},
       true},
  };
  for (const RaisingCase& c : cases) {
    SCOPED_TRACE(c.name);
    seams::Reset();
    // Matches the count answer scripted in the last case, so Observe sizes that case's arrays
    // correctly.
    counts_ = {2, 1, 0, 0, 0, 0, 0};
    seams::OnCall([this](const seams::Call& call) { Observe(call); });
    form_->Memo1->Lines()->Clear();
    StatusText = Cp932("自動修復します。");
    c.script(c.code);
    try {
      form_->RebuildBtnClick(nullptr);
      ADD_FAILURE() << "nothing raised";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), StatusOf(c.code));
    }
    EXPECT_THAT(CallNames(), ::testing::ElementsAreArray(c.calls));
    // When nothing was logged, StatusText stays the repair promise and the cleared log stays
    // empty. The callback-clearing case writes the completed outcome before it raises.
    const char* status = c.logged ? "自動修復完了しました。" : "自動修復します。";
    EXPECT_EQ(Utf8(StatusText), status);
    EXPECT_EQ(Log(), c.logged ? std::vector<std::string>{status} : std::vector<std::string>{});
    EXPECT_THAT(BoxTexts(), IsEmpty());
    EXPECT_EQ(Screen->Cursor(), crDefault);
    ExpectArraysGivenBack();
  }
}

TEST_F(Rebuild, NoLowMemoryForAnArrayIsOutOfMemoryAndGivesBackWhatWasTaken) {
  // The real low range, full but for one page: group 1's array fits in it, group 2's cannot.
  LowRangeExhausted exhausted;
  // Group 1 needs 62 bytes, which fit in the one free page. Group 2 needs 100 × 893 = 89,300
  // bytes, more than a page, so its allocation fails.
  exhausted.FreeOnePage();
  // The free page is still available just before the click.
  ASSERT_TRUE(LowRangeExhausted::PageFree());
  VerifyGives(1);
  CountsAre({1, 100, 0, 0, 0, 0, 0});
  EXPECT_THROW(form_->RebuildBtnClick(nullptr), EOutOfMemory);
  // Out of memory strikes before the fill, and the callback is still cleared.
  EXPECT_THAT(CallNames(), ElementsAre("VellExit", "VellInit", "VellVerifyTable",
                                       "VellGetCRTblDescCount", "NarvRegisterCallback"));
  // Group 1's page is free again.
  EXPECT_TRUE(LowRangeExhausted::PageFree());
  // Neither the verdict nor the log changes; only SetUp's line remains.
  EXPECT_EQ(Utf8(StatusText), "自動修復します。");
  EXPECT_THAT(Log(), ElementsAre("自動修復します。"));
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

}  // namespace

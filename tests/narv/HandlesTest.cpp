// Sessions and lists: what a handle stands for and when it stops standing for anything.
#include <gtest/gtest.h>

#include "NarvTestSupport.h"

namespace narvtest {
namespace {

class Handles : public EngineTest {
 protected:
  // Alias A points at a real directory holding A.DB, so a table list has one record. B points at
  // /b, which need not exist for the database list.
  void SetUp() override {
    data_ = scratch_.folder("data");
    scratch_.write("data/A.DB", "x");
    ASSERT_EQ(start("[A]\nTYPE = STANDARD\nPATH = " + data_.string() + "\n[B]\nTYPE = STANDARD\nPATH = /b\n"), 0);
  }
  fs::path data_;
};

TEST_F(Handles, CallsBeforeTheStartFailWithEngineNotStarted) {
  ASSERT_EQ(NarvStopEngine(), 0);
  EXPECT_EQ(NarvEngineStarted(), 0);
  NarvHandle handle = 0;
  NarvDatabaseDesc desc;
  EXPECT_EQ(NarvOpenSession("S", &handle), code(mervo::Code::kEngineNotStarted));
  EXPECT_EQ(NarvListDatabases(&handle), code(mervo::Code::kEngineNotStarted));
  EXPECT_EQ(NarvDescribeDatabase("A", &desc), code(mervo::Code::kEngineNotStarted));
  // A failed call leaves the handle at 0.
  EXPECT_EQ(handle, 0u);
  // Stopping a stopped engine is harmless.
  EXPECT_EQ(NarvStopEngine(), 0);
}

TEST_F(Handles, FetchingPastTheEndKeepsSayingEndOfList) {
  NarvHandle list = 0;
  ASSERT_EQ(NarvListDatabases(&list), 0);
  NarvDatabaseDesc desc;
  EXPECT_EQ(NarvFetchNext(list, 0, &desc, nullptr), 0);
  EXPECT_EQ(field(desc.name), "A");
  EXPECT_EQ(NarvFetchNext(list, 0, &desc, nullptr), 0);
  EXPECT_EQ(field(desc.name), "B");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NarvFetchNext(list, 0, &desc, nullptr), code(mervo::Code::kEndOfList));
  EXPECT_EQ(field(desc.name), "B");  // the buffer is left alone
  EXPECT_EQ(NarvCloseList(&list), 0);
  // Closing zeroes the caller's handle.
  EXPECT_EQ(list, 0u);
}

TEST_F(Handles, TwoListsReadIndependently) {
  NarvHandle first = 0, second = 0;
  ASSERT_EQ(NarvListDatabases(&first), 0);
  ASSERT_EQ(NarvListDatabases(&second), 0);
  EXPECT_NE(first, second);
  NarvDatabaseDesc desc;
  ASSERT_EQ(NarvFetchNext(first, 0, &desc, nullptr), 0);
  // The second list still starts at A after the first moved on: each list keeps its own position.
  ASSERT_EQ(NarvFetchNext(second, 0, &desc, nullptr), 0);
  EXPECT_EQ(field(desc.name), "A");
  NarvCloseList(&first);
  NarvCloseList(&second);
}

TEST_F(Handles, AClosedOrUnknownListIsAnInvalidHandle) {
  NarvHandle list = 0;
  ASSERT_EQ(NarvListDatabases(&list), 0);
  const NarvHandle kept = list;
  ASSERT_EQ(NarvCloseList(&list), 0);
  NarvDatabaseDesc desc;
  EXPECT_EQ(NarvFetchNext(kept, 0, &desc, nullptr), code(mervo::Code::kInvalidHandle));
  NarvHandle again = kept;
  EXPECT_EQ(NarvCloseList(&again), code(mervo::Code::kInvalidHandle));
  // A failed close leaves the handle as it was. 0 is never a valid list, and a null pointer is an
  // argument error.
  EXPECT_EQ(again, kept);
  NarvHandle zero = 0;
  EXPECT_EQ(NarvCloseList(&zero), code(mervo::Code::kInvalidHandle));
  EXPECT_EQ(NarvCloseList(nullptr), code(mervo::Code::kInvalidArgument));
}

TEST_F(Handles, FetchTakesNoLockNoPropertiesAndNeedsABuffer) {
  NarvHandle list = 0;
  ASSERT_EQ(NarvListDatabases(&list), 0);
  NarvDatabaseDesc desc;
  int properties = 0;
  // The lock argument must be 0 and the properties pointer null; each bad call is rejected before
  // a record is read.
  EXPECT_EQ(NarvFetchNext(list, 1, &desc, nullptr), code(mervo::Code::kInvalidArgument));
  EXPECT_EQ(NarvFetchNext(list, 0, &desc, &properties), code(mervo::Code::kInvalidArgument));
  EXPECT_EQ(NarvFetchNext(list, 0, nullptr, nullptr), code(mervo::Code::kInvalidArgument));
  // None of those used up a record.
  ASSERT_EQ(NarvFetchNext(list, 0, &desc, nullptr), 0);
  EXPECT_EQ(field(desc.name), "A");
  NarvCloseList(&list);
}

TEST_F(Handles, ClosingASessionClosesItsTableLists) {
  NarvHandle one = 0, two = 0, tables = 0, otherTables = 0;
  ASSERT_EQ(NarvOpenSession("one", &one), 0);
  ASSERT_EQ(NarvOpenSession("two", &two), 0);
  EXPECT_NE(one, two);
  // Each session gets its own table list of alias A; closing session one must invalidate only the
  // list opened under it.
  ASSERT_EQ(NarvListTables(one, "A", "*.*", 1, 0, &tables), 0);
  ASSERT_EQ(NarvListTables(two, "A", "*.*", 1, 0, &otherTables), 0);
  ASSERT_EQ(NarvCloseSession(one), 0);
  NarvTableDesc record;
  EXPECT_EQ(NarvFetchNext(tables, 0, &record, nullptr), code(mervo::Code::kInvalidHandle));
  EXPECT_EQ(NarvFetchNext(otherTables, 0, &record, nullptr), 0);
  EXPECT_EQ(field(record.name), "A");
  // A closed session handle fails for every later use, closing included.
  EXPECT_EQ(NarvCloseSession(one), code(mervo::Code::kInvalidHandle));
  EXPECT_EQ(NarvListTables(one, "A", "*.*", 1, 0, &tables), code(mervo::Code::kInvalidHandle));
  EXPECT_EQ(NarvCloseSession(two), 0);
}

TEST_F(Handles, StoppingTheEngineEndsEverySessionAndList) {
  NarvHandle session = 0, list = 0;
  ASSERT_EQ(NarvOpenSession("S", &session), 0);
  ASSERT_EQ(NarvListDatabases(&list), 0);
  ASSERT_EQ(NarvStopEngine(), 0);
  // Restarting does not bring back the handles from before the stop.
  ASSERT_EQ(NarvStartEngine(), 0);
  NarvDatabaseDesc desc;
  EXPECT_EQ(NarvFetchNext(list, 0, &desc, nullptr), code(mervo::Code::kInvalidHandle));
  EXPECT_EQ(NarvCloseSession(session), code(mervo::Code::kInvalidHandle));
}

}  // namespace
}  // namespace narvtest

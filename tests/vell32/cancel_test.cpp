// A rebuild cancelled (a signal handler sets the flag): it stops at its next safe point before the
// swap, and what it wrote is gone; the table is as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/fixture_builder.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;

TEST(RebuildCancel, StopsBeforeTheSwapAndLeavesTheTableAsItWas) {
  // Cancelled before it starts, and while it reads and writes (the first progress report).
  for (const bool fromTheStart : {true, false}) {
    SCOPED_TRACE(fromTheStart ? "from the start" : "at the first progress report");
    fx::ScratchDir dir;
    const fx::BuiltTable t = vt::buildOrders(dir.path(), 5000);
    ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 1).ok());
    const vt::Snapshot original = vt::snapshot(dir.path());
    std::atomic<bool> cancel{fromTheStart};
    bool progressed = false;
    vell::RebuildRequest request;
    request.cancel = &cancel;
    request.progress = [&](std::uint64_t, std::uint64_t) {
      progressed = true;
      cancel.store(true);
    };
    vell::RebuildReport r;
    const px::Status s = vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), request, r);
    EXPECT_EQ(s.code, px::Code::kRebuildFailed);
    EXPECT_NE(s.message().find("cancelled"), std::string::npos) << s.message();
    if (!fromTheStart) {
      EXPECT_TRUE(progressed);
    }
    EXPECT_EQ(vt::snapshot(dir.path()), original);
    EXPECT_TRUE(vt::rebuildFoldersOf(dir.path(), "ORDERS.DB").empty());
    EXPECT_TRUE(r.folder.empty());
  }
}

}  // namespace

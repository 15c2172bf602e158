// The file system that lists a directory once: it lists again after any change made through it,
// and not after changes made around it (which is why one lives only as long as one operation).
#include <gtest/gtest.h>

#include <algorithm>

#include "listing_cache.h"
#include "paradox/file_io.h"
#include "support/fixture_builder.h"

namespace {

std::vector<std::string> listed(px::FileSystem& fs, const std::string& dir) {
  std::vector<std::string> names;
  EXPECT_TRUE(fs.listDirectory(dir, names).ok());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ListingCache, ListsAgainAfterEveryChangeMadeThroughIt) {
  px::fixtures::ScratchDir dir;
  px::FileSystem& posix = px::FileSystem::posix();
  ASSERT_TRUE(px::writeFile(posix, dir.file("A.DB"), {}, px::CreateMode::kNew, false).ok());
  vell::ListingCache cache(posix);
  EXPECT_EQ(listed(cache, dir.path()), std::vector<std::string>{"A.DB"});

  // Around it: the listing it holds stands.
  ASSERT_TRUE(px::writeFile(posix, dir.file("B.DB"), {}, px::CreateMode::kNew, false).ok());
  EXPECT_EQ(listed(cache, dir.path()), std::vector<std::string>{"A.DB"});

  // Through it: each kind of change, then the directory as it is.
  const std::vector<std::function<px::Status()>> changes = {
      [&] { return px::writeFile(cache, dir.file("C.DB"), {}, px::CreateMode::kNew, false); },
      [&] { return cache.rename(dir.file("C.DB"), dir.file("D.DB")); },
      [&] { return cache.link(dir.file("D.DB"), dir.file("E.DB")); },
      [&] { return cache.remove(dir.file("E.DB")); },
      [&] { return cache.makeDirectory(dir.file("F")); },
      [&] { return cache.removeDirectory(dir.file("F")); },
  };
  for (const auto& change : changes) {
    ASSERT_TRUE(change().ok());
    EXPECT_EQ(listed(cache, dir.path()), listed(posix, dir.path()));
  }
  EXPECT_EQ(listed(cache, dir.path()), (std::vector<std::string>{"A.DB", "B.DB", "D.DB"}));
}

// What a table's operation writes in its recovery folder leaves the table's directory as it was:
// that listing stands, and the folder changed is listed again.
TEST(ListingCache, AChangeInARecoveryFolderListsOnlyThatFolderAgain) {
  px::fixtures::ScratchDir dir;
  px::FileSystem& posix = px::FileSystem::posix();
  ASSERT_TRUE(px::writeFile(posix, dir.file("A.DB"), {}, px::CreateMode::kNew, false).ok());
  ASSERT_TRUE(posix.makeDirectory(dir.file("Recovery")).ok());
  ASSERT_TRUE(posix.makeDirectory(dir.file("Recovery/A.DB")).ok());
  vell::ListingCache cache(posix);
  const std::vector<std::string> tables = listed(cache, dir.path());
  EXPECT_TRUE(listed(cache, dir.file("Recovery/A.DB")).empty());

  // Made around it, so that a listing read again shows it.
  ASSERT_TRUE(px::writeFile(posix, dir.file("B.DB"), {}, px::CreateMode::kNew, false).ok());
  const std::vector<std::function<px::Status()>> changes = {
      [&] { return px::writeFile(cache, dir.file("Recovery/A.DB/lock"), {}, px::CreateMode::kNew, false); },
      [&] { return cache.makeDirectory(dir.file("Recovery/A.DB/rebuild-1")); },
      [&] { return cache.rename(dir.file("Recovery/A.DB/lock"), dir.file("Recovery/A.DB/rebuild-1/lock")); },
      [&] { return cache.remove(dir.file("Recovery/A.DB/rebuild-1/lock")); },
  };
  for (const auto& change : changes) {
    ASSERT_TRUE(change().ok());
    EXPECT_EQ(listed(cache, dir.path()), tables);
    EXPECT_EQ(listed(cache, dir.file("Recovery/A.DB")), listed(posix, dir.file("Recovery/A.DB")));
  }
  // A rename out of the recovery folder into the table's directory changes that directory.
  ASSERT_TRUE(px::writeFile(cache, dir.file("Recovery/A.DB/rebuild-1/A.PX"), {}, px::CreateMode::kNew, false).ok());
  ASSERT_TRUE(cache.rename(dir.file("Recovery/A.DB/rebuild-1/A.PX"), dir.file("A.PX")).ok());
  EXPECT_EQ(listed(cache, dir.path()), listed(posix, dir.path()));
}

// A table's family from the cache is the family the directory itself gives: every letter case of
// stem and extension, names without an extension, stems that are only a prefix or hold a dot left
// out; and a change through the cache shows.
TEST(ListingCache, GivesATablesFamilyAsTheDirectoryDoes) {
  px::fixtures::ScratchDir dir;
  px::FileSystem& posix = px::FileSystem::posix();
  for (const char* name : {"ORDERS.DB", "orders.px", "Orders.X02", "ORDERS", "ORDERS.DB.BAK", "ORDERSX.DB",
                           "ORDER.DB", "PARADOX.LCK", "pdoxusrs.lck", "other.db"})
    ASSERT_TRUE(px::writeFile(posix, dir.file(name), {}, px::CreateMode::kNew, false).ok());
  vell::ListingCache cache(posix);
  const auto family = [&](px::FileSystem& fs, std::string_view stem) {
    std::vector<std::string> names;
    EXPECT_TRUE(fs.listFamily(dir.path(), stem, names).ok());
    return names;
  };
  for (const std::string_view stem : {"ORDERS", "orders", "PARADOX", "PdoxUsrs", "ORDERS.DB", "NONE", ""})
    EXPECT_EQ(family(cache, stem), family(posix, stem)) << stem;
  EXPECT_EQ(family(cache, "orders"), (std::vector<std::string>{"ORDERS", "ORDERS.DB", "Orders.X02", "orders.px"}));

  ASSERT_TRUE(cache.remove(dir.file("orders.px")).ok());
  EXPECT_EQ(family(cache, "ORDERS"), (std::vector<std::string>{"ORDERS", "ORDERS.DB", "Orders.X02"}));
  std::vector<std::string> names;
  EXPECT_EQ(cache.listFamily(dir.file("missing"), "ORDERS", names).code, px::Code::kDirectoryNotFound);
}

}  // namespace

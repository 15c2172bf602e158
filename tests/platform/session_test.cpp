// The engine session on the real engine: starting, table listing, failures.
#include <gtest/gtest.h>

#include "Support.h"
#include "engine/Engine.h"
#include "narv/narv.h"
#include "platform/Exceptions.h"

namespace {

TEST(Session, ActivatingStartsTheEngineAndOpensASession) {
  ScratchEngine engine;
  // The engine must not be started yet, so the later check proves that SetActive itself started
  // it.
  ASSERT_EQ(NarvEngineStarted(), 0);
  TSession session(nullptr);
  session.SetSessionName("Work");
  session.SetActive(true);
  EXPECT_TRUE(session.Active());
  EXPECT_NE(NarvEngineStarted(), 0);
  // Once the session is active, renaming it is refused with EDatabaseError.
  EXPECT_THROW(session.SetSessionName("Other"), EDatabaseError);
  session.SetActive(false);
  EXPECT_FALSE(session.Active());
  session.SetActive(true);  // again, on the engine already started
  EXPECT_TRUE(session.Active());
}

TEST(Session, EngineThatCannotStartRaisesItsStartError) {
  ScratchEngine engine;
  // An unterminated section header makes the engine's start fail.
  engine.Configure("[Broken\n");
  TSession session(nullptr);
  try {
    session.SetActive(true);
    FAIL() << "started";
  } catch (const EDBEngineError& error) {
    const std::string startLine = EngineStartErrorMessage(error.ErrorCode());
    // Only the text before the first newline is compared, so the message may carry further lines
    // after the start error's first line.
    EXPECT_EQ(error.Message().substr(0, error.Message().find('\n')), startLine.substr(0, startLine.find('\n')));
    EXPECT_NE(error.Message().find("narv.conf"), std::string::npos) << error.Message();  // names the file
  }
  // A failed start leaves both the session inactive and the engine unstarted.
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(NarvEngineStarted(), 0);
}

TEST(Session, ListTableNamesInTheEnginesOrder) {
  ScratchEngine engine;
  // notes.txt and ORDERS.PX are in the folder but missing from both expected lists, so the listing
  // must skip them.
  const std::string data = engine.Folder("data", {"ORDERS.DB", "cust.db", "Stock.DBF", "notes.txt", "ORDERS.PX"});
  engine.Configure("[Data]\nTYPE = STANDARD\nPATH = " + data + "\n");
  TSession session(nullptr);
  session.SetSessionName("Session1");
  struct ListCase {
    bool extensions;
    std::vector<std::string> names;
  };
  const ListCase kCases[] = {
      {true, {"ORDERS.DB", "Stock.DBF", "cust.db"}},
      {false, {"ORDERS", "Stock", "cust"}},
  };
  for (const ListCase& c : kCases) {
    SCOPED_TRACE(c.extensions);
    TStringList list;
    // The list starts with an entry so the set comparison also proves ListTableNames replaces the
    // contents instead of appending.
    list.Add("left over");
    session.ListTableNames("Data", "*.*", c.extensions, false, &list);  // activates the session
    std::vector<std::string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
    // The engine's order, whatever it is: compare as sets, then check it is the engine's own.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> expected = c.names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    // A second listing must give the same names in the same order, so the order is the engine's
    // and is stable from call to call.
    TStringList again;
    session.ListTableNames("Data", "*.*", c.extensions, false, &again);
    for (int i = 0; i < again.Count(); ++i) EXPECT_EQ(again.Strings(i), names[static_cast<std::size_t>(i)]);
  }
  EXPECT_TRUE(session.Active());
}

TEST(Session, FailedListingRaisesAndLeavesTheListEmpty) {
  ScratchEngine engine;
  // The alias points at a directory that is never created.
  engine.Configure("[Gone]\nTYPE = STANDARD\nPATH = " + (engine.Dir() / "missing").string() + "\n");
  TSession session(nullptr);
  struct FailCase {
    const char* name;
    std::string database;
    bool systemTables;
  };
  const FailCase kCases[] = {
      {"unknown alias", "NoSuchAlias", false},
      {"directory that does not exist", "Gone", false},
      {"system tables", "Gone", true},
  };
  for (const FailCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.Add("left over");
    try {
      session.ListTableNames(c.database, "*.*", true, c.systemTables, &list);
      ADD_FAILURE() << "listed";
    } catch (const EDBEngineError& error) {
      EXPECT_NE(error.ErrorCode(), 0);
      EXPECT_FALSE(error.Message().empty());
    }
    // Every failing case must leave the list empty, including the entry put in before the call.
    EXPECT_EQ(list.Count(), 0);
  }
}

TEST(Database, ConnectingChecksTheAliasExists) {
  ScratchEngine engine;
  const std::string data = engine.Folder("data", {});
  engine.Configure("[MainDB]\nTYPE = STANDARD\nPATH = " + data + "\n");
  TSession session(nullptr);
  // The session is active before the database connects, and connecting then looks up the alias by
  // name.
  session.SetActive(true);
  TDatabase known(nullptr);
  known.SetDatabaseName("MainDB");
  known.SetConnected(true);
  EXPECT_TRUE(known.Connected());
  TDatabase unknown(nullptr);
  unknown.SetDatabaseName("Nowhere");
  // An unknown alias raises EDBEngineError and leaves the database disconnected.
  EXPECT_THROW(unknown.SetConnected(true), EDBEngineError);
  EXPECT_FALSE(unknown.Connected());
}

}  // namespace

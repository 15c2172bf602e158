/*
 * Wraps an engine session handle in a component, where a zero handle means inactive. Activating
 * starts the engine if needed and opens a session; deactivating closes it. Stored Active and
 * Connected flags take effect in Loaded, after all settings have been read. TDatabase makes an
 * engine call only when it goes from disconnected to connected, to check that the database exists.
 */
#include "platform/DBTables.h"

#include <vector>

#include "engine/Engine.h"
#include "narv/narv.h"
#include "mervo/status.h"

TSession::TSession(TComponent* Owner) : TComponent(Owner) {}

TSession::~TSession() {
  // Freeing closes the session; a failure to close has no one left to tell.
  if (handle_ != 0 && NarvEngineStarted() != 0) NarvCloseSession(handle_);
}

void TSession::SetSessionName(const std::string& name) {
  if (Active()) throw EDatabaseError(sessionName_ + ": the name of an active session cannot change");
  sessionName_ = name;
}

void TSession::SetActive(bool active) {
  // Setting the current state again makes no engine call, so a second session is never opened.
  if (active == Active()) return;
  if (active) {
    if (NarvEngineStarted() == 0) EngineStartCheck(NarvStartEngine());
    NarvHandle session = 0;
    EngineCheck(NarvOpenSession(sessionName_.c_str(), &session));
    // The handle is stored only after the open succeeds, so a failed open leaves the session
    // inactive.
    handle_ = session;
  } else {
    const NarvHandle session = handle_;
    // The handle is cleared before closing, so a close that throws still leaves the session
    // inactive.
    handle_ = 0;
    EngineCheck(NarvCloseSession(session));
  }
}

void TSession::Loaded() {
  if (storedActive_) SetActive(true);
}

void TSession::ListTableNames(const std::string& databaseName, const std::string& pattern, bool extensions,
                              bool systemTables, TStrings* list) {
  // The list is emptied before any engine call, so a failed activation also leaves it empty.
  list->Clear();
  if (!Active()) SetActive(true);
  NarvHandle tables = 0;
  EngineCheck(NarvListTables(handle_, databaseName.c_str(), pattern.c_str(), extensions ? 1 : 0,
                             systemTables ? 1 : 0, &tables));
  // Names are gathered first: a listing that fails part-way leaves the list empty.
  std::vector<std::string> names;
  NarvTableDesc entry{};
  NarvResult status = 0;
  // Zero means an entry was fetched. Any other status ends the loop.
  while ((status = NarvFetchNext(tables, 0, &entry, nullptr)) == 0) {
    std::string name = FieldText(entry.name);
    if (extensions && entry.extension[0] != '\0') name += "." + FieldText(entry.extension);
    names.push_back(std::move(name));
  }
  // End-of-list is the normal way out of the loop and is not an error.
  if (status != static_cast<NarvResult>(mervo::Code::kEndOfList)) {
    try {
      EngineCheck(status);  // takes the failure's texts before closing the list clears them
    } catch (...) {
      // The list handle is released on failure, and then the engine error is rethrown.
      NarvCloseList(&tables);
      throw;
    }
  }
  EngineCheck(NarvCloseList(&tables));
  // Names reach the list only after the engine list has closed without error.
  for (const std::string& name : names) list->Add(name);
}

TDatabase::TDatabase(TComponent* Owner) : TComponent(Owner) {}

void TDatabase::SetConnected(bool connected) {
  // A failed check throws before the assignment below, so connected_ stays false.
  if (connected && !connected_) {
    DatabaseDescription description{};
    EngineCheck(DescribeDatabase(databaseName_.c_str(), &description));
  }
  connected_ = connected;
}

void TDatabase::Loaded() {
  if (storedConnected_) SetConnected(true);
}

void StopDatabaseEngine() {
  if (NarvEngineStarted() != 0) NarvStopEngine();
}

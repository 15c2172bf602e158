// The database components: the engine session and the database. Free of Qt.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"

class TSession : public TComponent {
 public:
  explicit TSession(TComponent* Owner);
  ~TSession() override;  // closes its engine session

  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);  // EDatabaseError while active

  bool Active() const { return handle_ != 0; }
  // Making it active starts the engine when it is not yet started (a failure raises the engine's
  // start error, EDBEngineError) and opens an engine session; making it inactive closes that.
  void SetActive(bool active);

  // Empties list, then adds the database's table names in the engine's order, each with "." and
  // its extension when extensions is true and the engine reports one. The session is made active
  // first when it is not. A failure raises EDBEngineError and leaves list empty.
  void ListTableNames(const std::string& databaseName, const std::string& pattern, bool extensions,
                      bool systemTables, TStrings* list);

  // A stored "Active" takes effect here, once every setting has been read.
  void Loaded() override;
  void SetStoredActive(bool active) { storedActive_ = active; }

 private:
  std::string sessionName_;
  std::uint32_t handle_ = 0;
  bool storedActive_ = false;
};

class TDatabase : public TComponent {
 public:
  explicit TDatabase(TComponent* Owner);

  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name) { databaseName_ = name; }
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name) { sessionName_ = name; }

  bool Connected() const { return connected_; }
  // Connecting checks with the engine that the database exists (EDBEngineError when not).
  void SetConnected(bool connected);

  // A stored "Connected" takes effect here, once every setting has been read.
  void Loaded() override;
  void SetStoredConnected(bool connected) { storedConnected_ = connected; }

 private:
  bool storedConnected_ = false;
  std::string databaseName_;
  std::string sessionName_;
  bool connected_ = false;
};

// Stops the engine when a session started it; at program end.
void StopDatabaseEngine();

// The main window on the real toolkit (offscreen) and the real Narv engine, configured by a real
// configuration file in a scratch directory.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/MainForm.h"
#include "platform/testing/Testing.h"
#include "support/scratch_dir.h"

struct AliasEntry {
  std::string name;  // UTF-8, as the configuration file holds it
  std::string type;
  std::string path;
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest();
  ~WindowTest() override;

  // Writes the engine's configuration with these aliases, in this order, and points the engine
  // at it. Call before Open.
  void Configure(const std::vector<AliasEntry>& aliases);
  // A new directory in the scratch directory holding an empty file for each name: the engine
  // lists tables by their file names.
  std::string TableDir(const std::string& name, const std::vector<std::string>& files);
  // Makes the main window as the program does; FormCreate has run afterwards.
  void Open();
  // Frees the window (FormDestroy runs) and stops the engine.
  void Close();

  // The log and the lists, in UTF-8.
  std::vector<std::string> Log() const;
  std::vector<std::string> Items(const TComboBox* combo) const;
  static std::string Utf8(const std::string& cp932);
  static std::string Cp932(const std::string& utf8);

  // The boxes shown so far; their texts in UTF-8.
  std::vector<std::string> BoxTexts() const;

  // What the run leaves on the buttons and the label: true while running or halted.
  bool Locked() const;

  mervo::test::ScratchDir scratch_{"mervo-window"};
  ModalBoxAnswerer boxes_;
  TMainForm* form_ = nullptr;

 private:
  std::string configPath_;
};

// The lines a table gets in the log: its header, then the given lines (UTF-8).
std::vector<std::string> TableLines(const std::string& table,
                                    const std::vector<std::string>& lines);
